/*
 * Assembles a cache from its parts, opens and closes those parts directly, and supplies the actor
 * that owns the cache while a test runs. The parameter builders wire one key store and one
 * transaction through the bookkeeping parts. CacheTestHost then builds the cache inside a script
 * on the host actor, and OpenComponents connects it to that same actor as its collaborator. What
 * the cache asks for ends up in the host's vectors and counters, while its questions are answered
 * from plain fields a test can set beforehand. Teardown runs on the host actor too, closing the
 * components before the cache is dropped.
 */
#include "Support/BlockStore/CacheTestHost.h"

#include "Actors/ResumableActor.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/CacheAllocator.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheRangeLocks.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/LRUPageEviction.h"
#include "BlockStore/Cache/MemCacheStore.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <algorithm>

namespace BlockStore {

// Must run inside an actor, because the range locks are bound to CurrentActor(). The allocator
// gets its resize helper and page count source before anything is opened, and the page store opens
// first because the size computed below is read from it.
void CacheTestAccess::OpenComponents(Cache& cache, const CacheSettings& settings,
                                     const CacheCollaborators& collaborators,
                                     std::shared_ptr<CacheUpdaterBase> updater)
{
    cache.allocator->SetResizeHelper(collaborators.resizeHelper);
    cache.allocator->SetPageCountProvider(cache.pageStore.get());
    cache.rangeLocks = std::make_unique<CacheRangeLocks>(CurrentActor());
    cache.pageStore->Open(false);
    CacheSettings opened = settings;
    // The size comes from the page store, not from the caller's settings, with a floor of four
    // pages. With 4096-byte pages, a store of 8 pages gives 32768 bytes, while a store of 2 gives
    // 16384 bytes and a pageCount of 4.
    opened.size = std::max(cache.pageStore->GetPageCount(), std::uint64_t{4}) * opened.pageSize;
    opened.pageCount = opened.size / opened.pageSize;
    {
        // Both opens share one transaction, committed only after the second succeeds. The
        // allocator goes first because the page map needs the version it returns.
        TransactionScope scope(cache.transaction.get());
        const CacheVersion allocatorVersion = cache.allocator->Open(false);
        cache.pageMap->Open(false, allocatorVersion);
        scope.Commit();
    }
    cache.AdoptOpenedStores(opened, collaborators, std::move(updater));
    cache.SetUpAvailablePages();
}

void CacheTestAccess::CloseComponents(Cache& cache)
{
    // Makes closing a cache that is not open, or closing it twice, a no-op; the flag is cleared as
    // the last step below.
    if (!cache.opened)
    {
        return;
    }
    // Waiters are turned away and the gate is stopped while the allocator, page map and page store
    // are still open.
    cache.RejectPageWaiters();
    cache.unpinAllGate->Stop();
    {
        TransactionScope scope(cache.transaction.get());
        cache.allocator->Close();
        cache.pageMap->Close();
        scope.Commit();
    }
    cache.pageStore->Close();
    cache.rangeLocks.reset();
    cache.opened = false;
}

} // namespace BlockStore

namespace BlockStoreTest {

using namespace BlockStore;

CacheParams MakeCacheParams(std::shared_ptr<TransactionKeyStore> keyStore,
                            std::shared_ptr<CacheStoreBase> pageStore, ActorRef below,
                            CacheObserver* observer)
{
    auto transaction = std::make_shared<CacheTransaction>(keyStore);
    CacheParams params;
    params.keyStore = keyStore;
    params.transaction = transaction;
    params.allocator = std::make_unique<CacheAllocator>(CacheAllocator::Params{
        4, std::make_unique<LRUEviction>(keyStore, transaction), keyStore, transaction});
    // Held in a local first because the invalidation persistence takes a raw pointer to it. Moving
    // the unique_ptr into params later leaves the object at the same address, so that pointer
    // stays valid.
    auto pageMap =
        std::make_unique<CacheMapper>(CacheMapper::Params{keyStore, transaction, observer});
    params.invalidationPersistence =
        std::make_unique<InvalidationPersistence>(keyStore, pageMap.get(), transaction.get());
    params.pageMap = std::move(pageMap);
    params.pageStore = std::move(pageStore);
    params.cacheIdStore = std::make_unique<CacheIdStore>(keyStore);
    params.heldLayoutRecords = std::make_unique<HeldLayoutRecords>(keyStore);
    params.actorRef = std::move(below);
    return params;
}

CacheParams MakeInMemoryCacheParams(std::uint64_t pageSize, std::uint64_t pageCount, ActorRef below,
                                    CacheObserver* observer)
{
    // Unlike the factory's in-memory store, a reset keeps this one base store, so tests can
    // write records before an open and see them through a reset.
    auto base = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    // The lambda ignores the requested policy and returns the same base on each call; its captured
    // shared_ptr keeps that base alive as long as the lambda exists.
    auto keyStore =
        std::make_shared<TransactionKeyStore>([base](PersistentKeyStore::ResourcePolicy) {
            return std::static_pointer_cast<KeyStore>(base);
        });
    return MakeCacheParams(keyStore, std::make_shared<MemCacheStore>(4, pageSize, pageCount),
                           std::move(below), observer);
}

void CacheHostActor::ScheduleDeferredUpdate(std::uint64_t delayMilliseconds,
                                            std::shared_ptr<CacheUpdater>)
{
    deferredUpdateDelays.push_back(delayMilliseconds);
}

void CacheHostActor::RunDeferredUpdate(std::shared_ptr<CacheUpdater>)
{}

void CacheHostActor::UpgradeCacheSize(CacheVersion oldVersion, std::uint64_t)
{
    upgrades.push_back(oldVersion);
}

void CacheHostActor::ClearLocalMetadata()
{
    ++localMetadataClears;
}

// Adds one entry per call, so repeated updates of a file appear repeatedly and in call order; the
// operation itself is not kept.
void CacheHostActor::UpdateLocalMetadata(const FileId& id, const FileMetadataOperation&)
{
    localMetadataUpdates.push_back(id);
}

void CacheHostActor::UpdateGlobalMetadata(const FileId& id, const FileMetadataOperation&)
{
    globalMetadataUpdates.push_back(id);
}

void CacheHostActor::ScheduleResize(std::uint64_t delayMilliseconds)
{
    resizeRequests.push_back(delayMilliseconds);
}

void CacheHostActor::NotifyUnpinned(bool pinnedPagesGivenUp)
{
    unpinnedNotifications.push_back(pinnedPagesGivenUp);
}

// The two outputs are independent: with expandTo 16 and canExpand false, 16 is written and false
// returned. With expandTo 0 the caller's value is left untouched.
bool CacheHostActor::CanExpand(std::uint64_t, std::uint64_t, std::uint64_t* newPageCount)
{
    if (newPageCount != nullptr && expandTo != 0)
    {
        *newPageCount = expandTo;
    }
    return canExpand;
}

std::uint64_t CacheHostActor::GetConfiguredSize()
{
    return configuredSize;
}

bool CacheHostActor::GetDiskSpace(std::uint64_t* available, std::uint64_t* total)
{
    *available = diskAvailable;
    *total = diskTotal;
    return true;
}

void CacheHostActor::ScheduleInvalidationProcessing(std::uint64_t)
{
    ++invalidationSchedules;
}

CacheCollaborators CacheHostActor::GetCollaborators()
{
    // One pointer per collaborator interface, all to this actor, so the result must not be used
    // after the actor is gone.
    return CacheCollaborators{this, this, this, this, this};
}

CacheTestHost::CacheTestHost()
{
    // The system owns the actor; `host` is only a raw pointer to it, filled in when this factory
    // runs.
    actor = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [this] {
        auto made = std::make_unique<CacheHostActor>();
        host = made.get();
        return made;
    });
    system.RunUntilIdle();
}

CacheTestHost::~CacheTestHost()
{
    // The cache's gates belong to the host actor: close and drop the cache on its fiber.
    try
    {
        // Run can rethrow what the script threw, and an exception leaving a destructor would end
        // the process, hence the catch-all. The cache is null when the test never created one.
        Run([this] {
            if (host->cache)
            {
                CacheTestAccess::CloseComponents(*host->cache);
                host->cache.reset();
            }
        });
    }
    catch (...)
    {}
}

void CacheTestHost::CreateOpenInMemoryCache(std::uint64_t pageSize, std::uint64_t pageCount,
                                            ActorRef below)
{
    // Capturing by reference works because Run does not return before the script's future has
    // delivered. The configured size is set before opening, so GetConfiguredSize already answers
    // correctly if asked meanwhile: 8 pages of 4096 bytes give 32768.
    Run([&] {
        host->cache = std::make_shared<Cache>(MakeInMemoryCacheParams(pageSize, pageCount, below));
        host->configuredSize = pageSize * pageCount;
        CacheSettings settings(pageSize, true);
        settings.SetSize(pageSize * pageCount);
        CacheTestAccess::OpenComponents(*host->cache, settings, host->GetCollaborators());
    });
}

} // namespace BlockStoreTest
