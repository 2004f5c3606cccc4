#include "BlockStore/Cache/CacheInvalidator.h"

#include "Actors/ActorHost.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/Interfaces/CacheCollaborators.h"
#include "BlockStore/Cache/InvalidationRequest.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"

#include <utility>

namespace BlockStore {

namespace CacheInvalidatorLocal {

// The pause before processing resumes after a failure, or while no request may be issued.
constexpr std::uint64_t retryDelayMilliseconds = 2000;

} // namespace CacheInvalidatorLocal

CacheInvalidator::CacheInvalidator(InvalidationScheduler* scheduler, std::weak_ptr<CacheBase> cache,
                                   InvalidationPersistenceBase* persistence,
                                   std::uint32_t requestLimit)
    : scheduler(scheduler)
    , cache(std::move(cache))
    , persistence(persistence)
    , requestLimit(requestLimit)
{}

CacheInvalidator::~CacheInvalidator() = default;

void CacheInvalidator::Schedule(std::uint64_t delayMilliseconds)
{
    if (scheduler != nullptr)
    {
        scheduler->ScheduleInvalidationProcessing(delayMilliseconds);
    }
}

void CacheInvalidator::Start()
{
    factory = std::make_unique<InvalidationRequestFactory>(cache);
    processor = std::make_shared<InvalidationProcessor>(factory.get(), this, requestLimit);
    Schedule(0);
}

void CacheInvalidator::Stop()
{
    if (const std::shared_ptr<InvalidationProcessor> stopping = processor)
    {
        stopping->Stop();
    }
    processor.reset();
    factory.reset();
}

void CacheInvalidator::SetBackendGetLimit(std::uint32_t limit)
{
    if (limit == requestLimit)
    {
        return;
    }
    if (requestLimit == 0)
    {
        Schedule(0);
    }
    requestLimit = limit;
    if (processor)
    {
        processor->SetRequestLimit(limit);
    }
}

void CacheInvalidator::AddInvalidation(const FileId& id)
{
    const std::shared_ptr<CacheBase> owner = cache.lock();
    if (!owner)
    {
        THROW_EXCEPTION(CacheStoppedException(), id.ToString());
    }
    TransactionScope scope(owner->GetTransactionContext());
    persistence->Add(id);
    Schedule(0);
    scope.Commit();
}

std::uint64_t CacheInvalidator::PersistCheck(const FileId& id)
{
    const std::shared_ptr<CacheBase> owner = cache.lock();
    if (!owner)
    {
        THROW_EXCEPTION(CacheStoppedException(), id.ToString());
    }
    const bool pending = persistence->Get(id).has_value();
    TransactionScope scope(owner->GetTransactionContext());
    const PersistedInvalidation added = persistence->Add(id);
    scope.Commit();
    ++held[id];
    return pending ? 0 : added.modTime;
}

void CacheInvalidator::WithdrawCheck(const FileId& id, std::uint64_t modTime)
{
    ScopedAction release([this, id] { EndHold(id); });
    const std::shared_ptr<CacheBase> owner = cache.lock();
    if (!owner || modTime == 0)
    {
        return;
    }
    TransactionScope scope(owner->GetTransactionContext());
    persistence->Remove(PersistedInvalidation{id, modTime});
    scope.Commit();
}

void CacheInvalidator::ReleaseCheck(const FileId& id)
{
    EndHold(id);
}

void CacheInvalidator::EndHold(const FileId& id)
{
    const auto found = held.find(id);
    if (found == held.end())
    {
        return;
    }
    if (--found->second != 0)
    {
        return;
    }
    held.erase(found);
    try
    {
        if (persistence->Get(id))
        {
            // Skipped or done while held, it lies behind the time cursor.
            timeCursor = 0;
            Schedule(0);
        }
    }
    catch (...)
    {
        // Unread, it is found at the next retry from the oldest, or by a read of the file.
    }
}

std::uint64_t CacheInvalidator::GetProcessableCount()
{
    std::uint64_t count = persistence->GetCount();
    try
    {
        for (const auto& entry : held)
        {
            if (count != 0 && persistence->Get(entry.first))
            {
                --count;
            }
        }
    }
    catch (...)
    {
        // Unread, every pending one counts: a run too many finds nothing.
        return persistence->GetCount();
    }
    return count;
}

void CacheInvalidator::ProcessPersistedInvalidations()
{
    const std::shared_ptr<InvalidationProcessor> running = processor;
    if (!running)
    {
        return;
    }
    if (running->IsProcessing())
    {
        // Asking again here would send the next run while this one still waits, and that one
        // would ask again in turn: the actor would spin until the running run ends, which asks
        // for the next run itself.
        return;
    }
    const std::weak_ptr<bool> stillAlive = alive;
    ScopedAction clearRetry([this, stillAlive] {
        if (!stillAlive.expired())
        {
            retry = false;
        }
    });
    running->ProcessInvalidations();
    if (stillAlive.expired())
    {
        return;
    }
    // A held invalidation waits for the end of its hold, which asks for the next run itself:
    // counted here, it would have the runs follow each other at once until then.
    if (GetProcessableCount() != 0)
    {
        Schedule(requestLimit == 0 || retry ? CacheInvalidatorLocal::retryDelayMilliseconds : 0);
    }
}

void CacheInvalidator::AwaitFileInvalidations(const VecINodeIds& ids)
{
    if (persistence->GetCount() == 0)
    {
        return;
    }
    const std::shared_ptr<InvalidationProcessor> running = processor;
    if (!running)
    {
        return;
    }
    FutureList collected;
    for (const FileId& id : ids)
    {
        const std::optional<PersistedInvalidation> pending = persistence->Get(id);
        if (!pending)
        {
            continue;
        }
        if (FutureRef<void> future = running->GetInvalidationFuture(*pending))
        {
            collected.push_back(std::move(future));
        }
    }
    if (collected.empty())
    {
        return;
    }
    Schedule(0);
    auto pending = std::make_unique<FutureList>();
    for (const std::shared_ptr<FutureMessage>& future : collected)
    {
        if (!future->IsDelivered())
        {
            pending->push_back(future);
        }
    }
    if (!pending->empty())
    {
        CurrentActor()->GetHost()->AsResumableHost()->AwaitAll(std::move(pending));
    }
    // Nothing of the invalidator is touched after the wait: the cache may have closed.
    for (const std::shared_ptr<FutureMessage>& future : collected)
    {
        if (future->HasException())
        {
            std::rethrow_exception(future->GetException());
        }
    }
}

void CacheInvalidator::CompleteInvalidation(const PersistedInvalidation& invalidation)
{
    const std::shared_ptr<CacheBase> owner = cache.lock();
    if (!owner)
    {
        return;
    }
    if (held.contains(invalidation.fileId))
    {
        // Done against the store below from before the change under way: it stays pending for
        // a start after a kill, and the hold's end has it done again.
        return;
    }
    try
    {
        TransactionScope scope(owner->GetTransactionContext());
        persistence->Remove(invalidation);
        scope.Commit();
    }
    catch (...)
    {
        // The invalidation stays pending behind the time cursor: without a retry from the
        // oldest, every following run would find nothing and ask for the next one at once.
        RetryLater(invalidation);
        throw;
    }
}

void CacheInvalidator::RetryLater(const PersistedInvalidation&)
{
    retry = true;
    timeCursor = 0;
}

std::optional<PersistedInvalidation> CacheInvalidator::GetNextInvalidation()
{
    if (retry)
    {
        return std::nullopt;
    }
    std::optional<PersistedInvalidation> next = persistence->GetNext(timeCursor);
    while (next)
    {
        timeCursor = next->modTime + 1;
        if (!held.contains(next->fileId))
        {
            return next;
        }
        next = persistence->GetNext(timeCursor);
    }
    return next;
}

} // namespace BlockStore
