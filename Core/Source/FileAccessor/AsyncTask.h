#pragma once

#include "Actors/ActorRef.h"
#include "Actors/PromiseDelivery.h"
#include "Actors/PromiseMessage.h"
#include "Actors/ResultMessage.h"
#include "Actors/ResumableActor.h"

#include <exception>
#include <memory>
#include <utility>

// Work started by a resumable actor that another thread completes: the other thread stores the
// outcome in the future and tells the promise to the actor, which is resumed on its own host if
// it awaits the future. Work done at once, in the starting actor's own task, delivers the future
// there (DeliverPromise), so that awaiting it does not park. Held by shared pointer; SetResult or
// SetException is called once, on any thread.
template <typename T>
class AsyncTask
{
public:
    // REQUIRES: called on a task of a resumable actor (the one the outcome goes to); throws
    // InternalErrorException otherwise. When the actor's reference is already gone the outcome
    // is stored but told to no one.
    AsyncTask()
        : m_actor(CurrentActor()->GetSelf().lock())
        , m_promise(std::make_unique<Promise<T>>())
        , m_future(m_promise->GetTypedFuture())
    {}

    AsyncTask(const AsyncTask&) = delete;
    AsyncTask& operator=(const AsyncTask&) = delete;

    // The future the starting actor awaits.
    const FutureRef<T>& GetFuture() const { return m_future; }

    void SetResult(T value)
    {
        m_future->SetResult(std::make_unique<ResultMessage<T>>(std::move(value)));
        Deliver();
    }

    void SetException(std::exception_ptr error)
    {
        m_future->SetException(std::move(error));
        Deliver();
    }

private:
    void Deliver() { DeliverPromise(m_actor, std::move(m_promise)); }

    ActorRef m_actor;
    std::unique_ptr<Promise<T>> m_promise;
    FutureRef<T> m_future;
};
