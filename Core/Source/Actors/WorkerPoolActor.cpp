#include "Actors/WorkerPoolActor.h"

#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/WorkerActor.h"
#include "Common/Log/Logger.h"

#include <string>

namespace {
constexpr std::size_t WorkerWarningInterval = 100;
} // namespace

ActorRef WorkerPoolActor::AcquireChild()
{
    if (!m_idle.empty())
    {
        ActorRef worker = std::move(m_idle.back());
        m_idle.pop_back();
        return worker;
    }
    const std::size_t number = GetChildCount() + 1;
    if (number % WorkerWarningInterval == 0 && GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Too many workers created: ", number);
    }
    return CreateChild("WorkerActor" + std::to_string(number),
                       [] { return std::make_unique<WorkerActor>(); });
}

void WorkerPoolActor::OnReceive(std::unique_ptr<Message> message)
{
    if (message->AsQuery() == nullptr)
    {
        return;
    }
    std::shared_ptr<QueryBase> incoming(message.release()->AsQuery());
    ActorRef worker = AcquireChild();
    std::unique_ptr<MethodCallBase> call = incoming->TakeCall();
    auto promise = std::make_unique<PromiseMessage>(std::make_shared<FutureMessage>(worker));
    const std::shared_ptr<FutureMessage> future = promise->GetFuture();
    // Runs on this actor's host when the worker's reply arrives.
    future->SetThen([this, worker, incoming](FutureMessage* done) {
        m_idle.push_back(worker);
        if (done->HasException())
        {
            incoming->SetException(done->GetException());
        }
        else
        {
            incoming->SetResult(done->TakeResultMessage());
        }
    });
    worker->Tell(std::make_unique<QueryMessage>(GetSelf(), std::move(call), std::move(promise)),
                 nullptr);
}
