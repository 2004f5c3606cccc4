#pragma once

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/CallActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/MessagePriority.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Wrappers/WriteBatchFactoryCache.h"

#include <chrono>
#include <memory>
#include <utility>

// How a call to an actor waits for its answer.
namespace TupleKeyStoreWait {

// Suspends the resumable actor running the call until the answer arrives; the thread serves
// other actors meanwhile. Throws InternalErrorException "Async/Await call outside the context
// of a resumable actor." on any other thread.
struct Suspend
{
    template <typename Method, typename... Args>
    static typename MethodTraits<Method>::Result
    Call(MessagePriority priority, const ActorRef& target, Method method, Args&&... args)
    {
        return CurrentActor()->AwaitCall(priority, target, method, std::forward<Args>(args)...);
    }
};

// Blocks the calling thread until the answer arrives, also on a thread that runs actors.
struct Block
{
    template <typename Method, typename... Args>
    static typename MethodTraits<Method>::Result
    Call(MessagePriority priority, const ActorRef& target, Method method, Args&&... args)
    {
        return ExternalQuery<>::AwaitCall(priority, target, method, std::forward<Args>(args)...);
    }
};

// Blocks the calling thread for at most `limit`; past it throws TimeoutException naming the
// target, as AwaitAnswerWithin does. Only for reads: a change whose answer comes late still
// happens. REQUIRES: not on a thread that runs actors.
struct BlockWithin
{
    std::chrono::milliseconds limit = BoundaryAnswerLimit;

    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(MessagePriority priority, const ActorRef& target,
                                               Method method, Args&&... args) const
    {
        return AwaitAnswerWithin(limit, priority, target, method, std::forward<Args>(args)...);
    }
};

// Suspends when the thread runs a resumable actor's task, blocks otherwise.
struct SuspendOrBlock
{
    template <typename Method, typename... Args>
    static typename MethodTraits<Method>::Result
    Call(MessagePriority priority, const ActorRef& target, Method method, Args&&... args)
    {
        return CallActor(priority, target, method, std::forward<Args>(args)...);
    }
};

} // namespace TupleKeyStoreWait

// A TupleKeyStore served by an actor: each operation is sent to the target as a method call at
// the stored priority and returns what the target returned, or throws what it threw (also
// ActorStoppedException when the target has stopped). `Wait` decides how the caller waits.
// CreateWriteBatch asks the target for its write batch factory once and makes batches with it
// from then on, without a round trip; a target that offers none makes each one. Beyond that
// factory it holds no mutable state: one object may serve several callers at once, each waiting
// for its own answer. A policy with state (BlockWithin) is given to the constructor.
template <typename Wait>
class ActorTupleKeyStore : public TupleKeyStore
{
public:
    // `target` serves TupleKeyStore. Throws InvalidArgumentException when it is empty.
    explicit ActorTupleKeyStore(ActorRef target, MessagePriority priority = 0, Wait wait = {})
        : target(std::move(target))
        , priority(priority)
        , wait(wait)
    {
        if (!this->target)
        {
            THROW_EXCEPTION(InvalidArgumentException("No target actor given."));
        }
    }

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return batches.Make([this] { return Send(&TupleKeyStore::GetWriteBatchFactory); },
                            [this] { return Send(&TupleKeyStore::CreateWriteBatch); });
    }

    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        Send(&TupleKeyStore::Commit, std::move(batch));
    }

    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        if ((query.flags & KeyRangeQuery::InPlace) != 0)
        {
            // The iterator comes back to this thread after the store's call has returned.
            KeyRangeQuery copied = query;
            copied.flags &= ~KeyRangeQuery::InPlace;
            return Send(&TupleKeyStore::GetIterator, copied);
        }
        return Send(&TupleKeyStore::GetIterator, query);
    }

    void Flush() override { Send(&TupleKeyStore::Flush); }

    const ActorRef& GetTarget() const { return target; }
    MessagePriority GetPriority() const { return priority; }

protected:
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Send(Method method, Args&&... args) const
    {
        return wait.Call(priority, target, method, std::forward<Args>(args)...);
    }

    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result SendAt(MessagePriority callPriority, Method method,
                                                 Args&&... args) const
    {
        return wait.Call(callPriority, target, method, std::forward<Args>(args)...);
    }

private:
    const ActorRef target;
    const MessagePriority priority;
    [[no_unique_address]] const Wait wait;
    const WriteBatchFactoryCache batches;
};
