/*
 * Wires up a block cache and provides its small services: access to its components, forwarding to
 * the invalidator, performance counters and the sync of the bookkeeping store. The constructor
 * hooks callbacks into the in-use table, the allocator and the page map; released pages and
 * removed dirty pages both end in OnPageReleased, which restarts a stalled reclaim. Invalidation
 * calls do nothing while no invalidator exists, whereas range locks, page store and page map are
 * used unchecked and must be there first. FlushKeyStore moves the sync to a worker when an actor
 * system is available, and FlushKeyStoreHere stays on the calling thread.
 */
#include "BlockStore/Cache/Cache.h"

#include "Actors/ActorHost.h"
#include "Actors/CallAsync.h"
#include "Actors/ResumableActor.h"
#include "Actors/Semaphore.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheInvalidator.h"
#include "BlockStore/Cache/CacheRangeLocks.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/UseRecordingTransaction.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <utility>

namespace BlockStore {

// The components are moved out of params, so the body below must test the members, not params. The
// cache starts closed, without range locks or an invalidator. Both gates bind to the actor
// constructing the cache, which is null outside an actor.
Cache::Cache(CacheParams&& params)
    : logger("DataCache")
    , keyStore(std::move(params.keyStore))
    , transaction(std::move(params.transaction))
    , pageStore(std::move(params.pageStore))
    , allocator(std::move(params.allocator))
    , pageMap(std::move(params.pageMap))
    , invalidationPersistence(std::move(params.invalidationPersistence))
    , failureHandler(std::move(params.failureHandler))
    , cacheIdStore(std::move(params.cacheIdStore))
    , heldLayoutRecords(std::move(params.heldLayoutRecords))
    , actorRef(std::move(params.actorRef))
    , pagesInUse(false, [this](std::uint64_t pageId) { OnPageReleased(pageId); })
    , flushingPages(FlushingState::Idle)
    , eventTracer(params.eventTracer)
    , resizeGate(std::make_unique<SingleOperation>(TryCurrentActor()))
    , unpinAllGate(std::make_unique<SingleOperation>(TryCurrentActor()))
{
    if (transaction)
    {
        auto recording =
            std::make_shared<UseRecordingTransaction>(transaction, allocator.get(), logger);
        // The raw pointer is taken before the move empties `recording`; `transaction` then keeps
        // the object alive for as long as useRecords needs it.
        useRecords = recording.get();
        transaction = std::move(recording);
    }
    if (allocator)
    {
        // The filter captures a raw `this`, which works because the cache is the allocator's sole
        // owner; the same holds for the page map's handler below.
        allocator->SetEvictionFilter([this](std::uint64_t pageId) { return IsEvictable(pageId); });
    }
    if (pageMap)
    {
        pageMap->SetDirtyPagesRemovedHandler([this](const std::vector<std::uint64_t>& pageIds) {
            for (std::uint64_t pageId : pageIds)
            {
                OnPageReleased(pageId);
            }
        });
    }
}

Cache::~Cache()
{
    if (opened)
    {
        try
        {
            Close();
        }
        catch (...)
        {
            // A destructor cannot report; the next open recovers what the close left.
        }
    }
}

void Cache::OnPageReleased(std::uint64_t pageId)
{
    // With the watermark at 500, releasing page 499 changes nothing, while releasing page 500
    // clears the watermark and asks for a resize. Later releases then return here until a reclaim
    // sets a new watermark, so a burst of releases schedules one resize, not one per page.
    if (reclaimWatermark == PageDescriptor::noPage || pageId < reclaimWatermark)
    {
        return;
    }
    // A page above the point where the last reclaim stopped came free: the reclaim can go on.
    reclaimWatermark = PageDescriptor::noPage;
    if (collaborators.resizeHelper != nullptr)
    {
        collaborators.resizeHelper->ScheduleResize(0);
    }
}

void Cache::AddInvalidation(const FileId& id)
{
    // Without an invalidator the invalidation is dropped, not queued for later.
    if (invalidator)
    {
        invalidator->AddInvalidation(id);
    }
}

void Cache::ProcessPersistedInvalidations()
{
    if (invalidator)
    {
        invalidator->ProcessPersistedInvalidations();
    }
}

void Cache::AwaitFileInvalidations(const VecINodeIds& ids)
{
    if (invalidator)
    {
        invalidator->AwaitFileInvalidations(ids);
    }
}

std::uint64_t Cache::PersistBlockCheck(const FileId& id)
{
    // Without an invalidator nothing is persisted and the answer is 0; WithdrawBlockCheck then
    // ignores the value, so callers can pair the two calls unconditionally.
    return invalidator ? invalidator->PersistCheck(id) : 0;
}

void Cache::WithdrawBlockCheck(const FileId& id, std::uint64_t check)
{
    if (invalidator)
    {
        invalidator->WithdrawCheck(id, check);
    }
}

void Cache::ReleaseBlockCheck(const FileId& id)
{
    if (invalidator)
    {
        invalidator->ReleaseCheck(id);
    }
}

Logger& Cache::GetLogger()
{
    return logger;
}

std::uint64_t Cache::GetPageCount()
{
    return pageStore->GetPageCount();
}

std::uint64_t Cache::GetUsedBytes()
{
    // An open cache counts initialized pages: 1,000 of them at 4,096 bytes give 4,096,000. A
    // closed one answers with the configured size and leaves the allocator alone.
    if (opened)
    {
        return allocator->GetInitializedPageCount() * settings.pageSize;
    }
    return settings.size;
}

std::uint64_t Cache::GetActualSize()
{
    return settings.size;
}

bool Cache::MayHoldStoredPages(std::size_t pages)
{
    return useRecords != nullptr && useRecords->MayHoldStoredPages(pages);
}

CacheTransactionBase* Cache::GetTransactionContext()
{
    return transaction.get();
}

CacheStoreBase* Cache::GetPageStore()
{
    return pageStore.get();
}

CacheAllocatorBase* Cache::GetAllocator()
{
    return allocator.get();
}

CacheMapperBase* Cache::GetPageMap()
{
    return pageMap.get();
}

ActorRef Cache::GetActorRef()
{
    return actorRef;
}

Actor* Cache::GetActorContext()
{
    // This is the actor running at the time of the call, unlike GetActorRef, which names the store
    // below.
    return CurrentActor();
}

DeferredUpdateHelper* Cache::GetDeferredUpdateHelper()
{
    return collaborators.deferredUpdateHelper;
}

FileNodeUpdater* Cache::GetFileNodeUpdater()
{
    return collaborators.fileNodeUpdater;
}

Cache::PagesInUseTable& Cache::GetPagesInUse()
{
    return pagesInUse;
}

Cache::FlushingPagesTable& Cache::GetFlushingPages()
{
    return flushingPages;
}

const Cache::FlushingPagesTable& Cache::GetFlushingPages() const
{
    return flushingPages;
}

const CacheSettings& Cache::GetSettings()
{
    return settings;
}

AwaitableBlockRangeGuard Cache::LockFrontend(const ExtendedObjectId& id, const BlockInterval& range)
{
    return rangeLocks->LockFrontend(id, range);
}

AwaitableBlockRangeGuard Cache::LockBackend(const ExtendedObjectId& id, const BlockInterval& range)
{
    return rangeLocks->LockBackend(id, range);
}

std::uint64_t Cache::GetPinnedPages(const ExtendedObjectId& id)
{
    return pageMap->GetPinnedPages(id);
}

void Cache::OnInvalidateRequest()
{
    ++performance.invalidateRequests;
}

void Cache::AddBackendBytesWritten(std::uint64_t bytes)
{
    performance.totalBytesWrittenBackend += bytes;
}

void Cache::AddBackendWriteTime(std::uint64_t microseconds)
{
    performance.totalBackendWriteTime += microseconds;
}

void Cache::OnBackendWriteCompleted()
{
    ++performance.totalBackendWrites;
}

void Cache::OnBackendWriteFailed()
{
    ++performance.failedBackendRequests;
}

void Cache::AddOutstandingStoreReads(std::int64_t delta)
{
    // A negative delta relies on unsigned wrap-around: -3 becomes 2^64 - 3, and adding that to a
    // count of 5 leaves 2.
    performance.outstandingStoreReads += static_cast<std::uint64_t>(delta);
}

void Cache::AddOutstandingStoreWrites(std::int64_t delta)
{
    performance.outstandingStoreWrites += static_cast<std::uint64_t>(delta);
}

EventTracer* Cache::GetEventTracer()
{
    return eventTracer;
}

void Cache::FlushKeyStore()
{
    auto* store = dynamic_cast<KeyStore*>(keyStore.get());
    // The cast also yields null for a null keyStore, so both cases end quietly with nothing
    // synced.
    if (store == nullptr)
    {
        return;
    }
    ResumableActor* actor = TryCurrentActor();
    ActorHost* host = actor != nullptr ? actor->GetHost() : nullptr;
    ActorSystem* system = host != nullptr ? host->GetActorSystem() : nullptr;
    // With no actor system there is no worker to hand the sync to, so it runs in place and takes
    // neither mutex.
    if (system == nullptr)
    {
        store->Flush();
        return;
    }
    if (!keyStoreFlushes)
    {
        keyStoreFlushes = std::make_shared<Mutex>(actor);
    }
    // Only what this frame holds is touched once the wait ends: the actor may meanwhile have
    // closed this cache. The worker's sync runs beside the actor's commits as the store allows,
    // and reaches the store only while the cache has not begun to close (CloseStores).
    const std::shared_ptr<Mutex> flushes = keyStoreFlushes;
    flushes->Lock();
    // Unlocks on an exception from the wait too; otherwise the next flush would wait forever. The
    // captured copy keeps the mutex alive without the cache.
    const ScopedAction unlock([flushes] { flushes->Unlock(); });
    const std::shared_ptr<BesideFlushTarget> target = besideFlush;
    {
        // This lock must end before the Await below: the worker takes the same mutex, and holding
        // it across the wait would block both sides.
        const std::lock_guard lock(target->mutex);
        target->store = store;
    }
    // The target is captured by value, so its mutex and pointer stay valid in the worker even if
    // the cache is destroyed meanwhile.
    actor->Await(CallAsync(*system, [target] {
        const std::lock_guard lock(target->mutex);
        if (target->store != nullptr)
        {
            target->store->Flush();
        }
    }));
}

void Cache::FlushKeyStoreHere()
{
    // Takes no lock, so a caller may already hold the mutex of besideFlush, which is not
    // recursive.
    if (auto* store = dynamic_cast<KeyStore*>(keyStore.get()))
    {
        store->Flush();
    }
}

bool Cache::ShouldTerminate() const
{
    return opened;
}

int Cache::GetExitCode() const
{
    return 129;
}

bool Cache::IsPersistent()
{
    return pageStore->IsPersistent();
}

} // namespace BlockStore
