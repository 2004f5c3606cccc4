#pragma once

#include "Actors/ActorRef.h"
#include "Actors/Message.h"
#include "Actors/ResumableActor.h"
#include "Support/Actors/FulfilPromise.h"

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

// A message carrying a piece of test code to run as an ordinary message of a ScriptedActor, that
// is as a task on the actor's fiber, where it may await.
class ScriptMessage : public Message
{
public:
    explicit ScriptMessage(std::function<void(ResumableActor&)> script,
                           MessagePriority priority = 0)
        : m_script(std::move(script))
        , m_priority(priority)
    {}
    MessagePriority GetPriority() const override { return m_priority; }
    void Run(ResumableActor& actor) { m_script(actor); }

private:
    std::function<void(ResumableActor&)> m_script;
    MessagePriority m_priority;
};

// A resumable actor that runs the scripts it receives; an optional start script runs as its
// OnStart. Other messages are dropped.
class ScriptedActor : public ResumableActor
{
public:
    ScriptedActor() = default;
    explicit ScriptedActor(std::function<void(ResumableActor&)> onStart)
        : m_onStart(std::move(onStart))
    {}

    void OnStart() override
    {
        if (m_onStart)
        {
            m_onStart(*this);
        }
    }

    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (auto* script = dynamic_cast<ScriptMessage*>(message.get()))
        {
            script->Run(*this);
        }
    }

private:
    std::function<void(ResumableActor&)> m_onStart;
};

namespace ActorsTest {

// Sends `function()` to run as a script of the ScriptedActor, on its fiber where it may await;
// the future holds its result or what it threw once it has run.
template <typename Function, typename R = std::invoke_result_t<Function&>>
std::future<R> SendScript(const ActorRef& scripted, Function function)
{
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    scripted->Tell(std::make_unique<ScriptMessage>([promise, function](ResumableActor&) mutable {
                       FulfilPromise(*promise, function);
                   }),
                   nullptr);
    return future;
}

} // namespace ActorsTest
