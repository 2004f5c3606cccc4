#pragma once

// Runs a function on the host of a store's actor, between the actor's own calls, so that what it
// reads and writes there is one step of the store that nothing else interleaves with. An actor
// that asks waits without blocking its thread; any other thread blocks. The function runs outside
// the actor's own context: it may read and commit, but nothing that awaits or that schedules
// through the actor (a flush cycle, a collector iteration), which needs that context.

#include "Actors/ActorStoppedException.h"
#include "Actors/PromiseMessage.h"
#include "Actors/ResultMessage.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Hub/HubKeyStoreClient.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace HubTest {

namespace HubStoreTaskInternal {

// The promise of one task, answered exactly once: with the task's outcome, or with
// ActorStoppedException when the task is dropped unrun (the store's actor is gone).
template <typename R>
class Answer
{
public:
    Answer(ActorRef caller, std::unique_ptr<Promise<R>> promise)
        : caller(std::move(caller))
        , promise(std::move(promise))
    {}

    ~Answer()
    {
        if (promise)
        {
            Fail(std::make_exception_ptr(ExceptionWrapper<ActorStoppedException>(
                ActorStoppedException(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
                "The store's actor dropped the task")));
        }
    }

    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    template <typename Function>
    void Run(Function& function)
    {
        try
        {
            if constexpr (std::is_void_v<R>)
            {
                function();
                promise->GetFuture()->SetResult(std::make_unique<ResultMessage<void>>());
            }
            else
            {
                promise->GetFuture()->SetResult(std::make_unique<ResultMessage<R>>(function()));
            }
        }
        catch (...)
        {
            promise->GetFuture()->SetException(std::current_exception());
        }
        caller->Tell(std::move(promise), nullptr);
    }

private:
    void Fail(std::exception_ptr error)
    {
        promise->GetFuture()->SetException(std::move(error));
        caller->Tell(std::move(promise), nullptr);
    }

    ActorRef caller;
    std::unique_ptr<Promise<R>> promise;
};

} // namespace HubStoreTaskInternal

// `function(actor)` run on the host of `store`, an ActorType of `system`; returns its result or
// rethrows what it threw. From an actor's task the task is suspended meanwhile; from any other
// thread the call waits as AwaitFromOutside does (at most 60 s). Throws ActorStoppedException
// when the store's actor dropped the task.
template <typename ActorType, typename Function>
auto RunOnStore(ActorSystem& system, const ActorRef& store, Function function)
    -> std::invoke_result_t<Function, ActorType&>
{
    using R = std::invoke_result_t<Function, ActorType&>;
    ResumableActor* current = TryCurrentActor();
    if (current == nullptr)
    {
        return AwaitFromOutside(system,
                                ActorsTest::SendActorTask<ActorType>(store, std::move(function)));
    }
    auto promise = std::make_unique<Promise<R>>(store);
    const FutureRef<R> future = promise->GetTypedFuture();
    auto answer = std::make_shared<HubStoreTaskInternal::Answer<R>>(current->GetSelf().lock(),
                                                                    std::move(promise));
    store->Tell(std::make_unique<HostTaskMessage>([answer, function](ActorHostBase& host) mutable {
                    auto onActor = [&] { return function(ActorsTest::ActorOf<ActorType>(host)); };
                    answer->Run(onActor);
                }),
                nullptr);
    return current->Await(future);
}

} // namespace HubTest
