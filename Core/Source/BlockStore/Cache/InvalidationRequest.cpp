/*
 * Carries one pending invalidation through two steps: a query for the file's stale intervals, sent
 * as a message to the cache's actor, and then the removal of those intervals from the cache. Issue
 * starts the query and hands out a future; the query's continuation does the removal and resolves
 * the completion event behind that future. The cancelled flag and the stored failure link the
 * steps, since a cancel can arrive between them or during a removal. The cache is held weakly, so
 * each step has to lock it again.
 */
#include "BlockStore/Cache/InvalidationRequest.h"

#include "Actors/Actor.h"
#include "Actors/CancelMessage.h"
#include "Actors/ResumableActor.h"
#include "Actors/WaiterWakeup.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/Interfaces/CacheInternal.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"

#include <utility>

namespace BlockStore {

InvalidationRequest::InvalidationRequest(std::weak_ptr<CacheBase> cache,
                                         const PersistedInvalidation& invalidation)
    : cache(std::move(cache))
    , invalidation(invalidation)
{}

FutureRef<void> InvalidationRequest::Issue()
{
    // Sending comes first because it can fail at once when the cache is gone; GetCompletionFuture
    // then sees the failure and returns a future that fails, instead of waiting on the event.
    IssueBackendRequest();
    completionFuture = GetCompletionFuture();
    return completionFuture;
}

bool InvalidationRequest::OwnsFuture(const std::shared_ptr<FutureMessage>& future) const
{
    // Before Issue the stored future is null, so without the null check a null argument would
    // count as owned.
    return future != nullptr && future == completionFuture;
}

FutureRef<void> InvalidationRequest::GetCompletionFuture()
{
    if (failure)
    {
        // A failed event keeps no waiters; the future is completed here, through the mailbox
        // like every other.
        const ActorRefWeak self = CurrentActor()->GetSelf();
        std::unique_ptr<Promise<void>> promise = MakeWaiterPromise(self);
        FutureRef<void> future = promise->GetTypedFuture();
        WakeWaiter(self, std::move(promise), failure);
        return future;
    }
    return completion.GetFuture();
}

void InvalidationRequest::Cancel()
{
    // Set before anything else, so that OnBackendCompleted stops at its next check even when the
    // query's answer is already delivered.
    cancelled = true;
    if (backendFuture && !backendFuture->IsDelivered())
    {
        if (ActorRef callee = backendFuture->GetCallee().lock())
        {
            callee->Tell(std::make_unique<CancelMessage>(backendFuture), nullptr);
        }
    }
    // The first outcome stands: a cancel after success or failure changes nothing for those who
    // wait.
    if (completion.IsSet() || failure)
    {
        return;
    }
    try
    {
        THROW_EXCEPTION(OperationCancelledException("Operation cancelled"));
    }
    catch (...)
    {
        Fail(std::current_exception());
    }
}

void InvalidationRequest::IssueBackendRequest()
{
    const std::shared_ptr<CacheBase> owner = cache.lock();
    if (!owner)
    {
        try
        {
            THROW_EXCEPTION(CacheStoppedException());
        }
        catch (...)
        {
            Fail(std::current_exception());
        }
        return;
    }
    Actor* actor = owner->GetActorContext();
    backendFuture = CallMethodAsync(*actor, actor->GetCurrentPriority(), actor->GetSelf().lock(),
                                    &CacheInternal::GetInvalidationIntervals, invalidation.fileId);
    std::weak_ptr<InvalidationRequest> weakSelf = weak_from_this();
    // The request holds the future and the future holds this continuation, so capturing a shared
    // pointer here would make the two keep each other alive.
    backendFuture->SetThen([weakSelf](FutureMessage*) {
        if (const std::shared_ptr<InvalidationRequest> request = weakSelf.lock())
        {
            request->OnBackendCompleted();
        }
    });
}

void InvalidationRequest::OnBackendCompleted()
{
    const std::shared_ptr<CacheBase> owner = cache.lock();
    if (!owner)
    {
        return;
    }
    // The continuation runs inside the future; it stays alive through the message that carries
    // it, so letting go of it here is safe.
    ScopedAction release([this] { backendFuture.reset(); });
    if (cancelled)
    {
        return;
    }
    if (backendFuture->HasException())
    {
        Fail(backendFuture->GetException());
        return;
    }
    const std::list<BlockInterval> intervals = backendFuture->Get();
    for (const BlockInterval& interval : intervals)
    {
        // Checked before each interval because a removal may suspend and let Cancel run. With
        // three intervals and a cancel during the second, the third is not removed.
        if (cancelled)
        {
            owner->GetLogger().Log(LogLevel::Info,
                                   "Invalidation processing was cancelled while invalidating file ",
                                   invalidation.fileId.ToString());
            return;
        }
        try
        {
            owner->InvalidateRange(invalidation.fileId, interval,
                                   CacheBase::InvalidationStrategy::KeepDirtyPages);
        }
        catch (...)
        {
            // A cancel during the removal has resolved the request already.
            if (!cancelled)
            {
                Fail(std::current_exception());
            }
            return;
        }
    }
    if (!cancelled)
    {
        // An empty answer skips the loop and ends here too, as a success with nothing to remove.
        completion.Set();
    }
}

void InvalidationRequest::Fail(std::exception_ptr error)
{
    // Copied before the error is moved into the event, since GetCompletionFuture hands this copy
    // to later callers.
    failure = error;
    completion.Fail(std::move(error));
}

std::shared_ptr<InvalidationRequestBase>
InvalidationRequestFactory::CreateRequest(const PersistedInvalidation& invalidation)
{
    return std::make_shared<InvalidationRequest>(cache, invalidation);
}

} // namespace BlockStore
