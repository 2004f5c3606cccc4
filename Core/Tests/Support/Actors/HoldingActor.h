#pragma once

#include "Actors/QueryMessage.h"
#include "Actors/ResultMessage.h"
#include "Actors/ResumableActor.h"

#include <memory>
#include <utility>
#include <vector>

namespace ActorsTest {
// A call that only a HoldingActor receives; it is answered when the test says so.
class Held
{
public:
    virtual ~Held() = default;
    virtual int Wait() = 0;
};

// Keeps the queries it receives unanswered until the test answers them (AnswerAll) or drops
// them (clearing `held`). Other messages are dropped.
class HoldingActor : public ResumableActor
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (dynamic_cast<QueryBase*>(message.get()) != nullptr)
        {
            held.emplace_back(static_cast<QueryBase*>(message.release()));
        }
    }

    // Answers every held query with the value, as a call returning int.
    void AnswerAll(int value)
    {
        std::vector<std::unique_ptr<QueryBase>> answering = std::move(held);
        held.clear();
        for (auto& query : answering)
        {
            query->SetResult(std::make_unique<ResultMessage<int>>(value));
        }
    }

    std::vector<std::unique_ptr<QueryBase>> held;
};
} // namespace ActorsTest
