#include "BlockStore/Common/StageTaskLimiter.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Thread/UsableCores.h"

namespace BlockStore {

StageTaskLimiter::StageTaskLimiter(Actor* stage)
    : stage(stage)
    , semaphore(stage, 0)
    , applyMutex(stage)
    , inFlight(stage)
    , besideTheActor(UsableCores() > 1)
{}

ActorSystem* StageTaskLimiter::GetSystem() const
{
    ActorHost* host = stage->GetHost();
    ActorSystem* system = host != nullptr ? host->GetActorSystem() : nullptr;
    if (system == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The stage is not part of an actor system"));
    }
    return system;
}

void StageTaskLimiter::AttachCompletion(const std::shared_ptr<FutureMessage>& future)
{
    const std::uint64_t ticket = inFlight.Acquire();
    auto complete = [this, ticket](FutureMessage*) {
        semaphore.Release(1);
        inFlight.Release(ticket);
    };
    if (future->IsReady() && future->IsDelivered())
    {
        complete(future.get());
        return;
    }
    future->SetThen(std::move(complete));
}

void StageTaskLimiter::AwaitTasks(const FutureList& tasks)
{
    auto pending = std::make_unique<FutureList>();
    for (const auto& task : tasks)
    {
        if (!task->IsDelivered())
        {
            pending->push_back(task);
        }
    }
    if (!pending->empty())
    {
        CurrentActor()->GetHost()->AsResumableHost()->AwaitAll(std::move(pending));
    }
}

std::uint32_t StageTaskLimiter::SetConcurrency(std::uint32_t value)
{
    if (value == 0)
    {
        value = UsableCores();
    }
    // An apply that lowers the value waits for tasks; another apply meanwhile would compare with
    // the old value and leave the units and `concurrency` apart.
    applyMutex.Lock();
    ScopedAction unlock([this] { applyMutex.Unlock(); });
    if (value == concurrency)
    {
        return 0;
    }
    if (value > concurrency)
    {
        semaphore.Release(value - concurrency);
    }
    else
    {
        semaphore.AwaitAcquire(concurrency - value);
    }
    concurrency = value;
    return value;
}

void StageTaskLimiter::Stop()
{
    applyMutex.Lock();
    ScopedAction unlock([this] { applyMutex.Unlock(); });
    semaphore.AwaitAcquire(concurrency);
    // The units alone do not tell: a task whose unit came back may still be counted until its
    // callback has run, and tasks taken before the first apply hold no unit of `concurrency`.
    inFlight.Await();
}

} // namespace BlockStore
