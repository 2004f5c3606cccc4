/*
 * Brings the cache from closed to open and back, choosing between a plain open, a recovery, a
 * reset and an upgrade. DoOpen makes one attempt and reports an OpenResult; Open reacts to that
 * result with the matching repair and then attempts again. Recover and Upgrade open the stores
 * themselves and leave them closed, because the next DoOpen starts from closed stores. Changes to
 * the allocator and the page map run inside a TransactionScope on the shared transaction, so the
 * two commit together. The page store stands outside those scopes and closes last.
 */
#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Actors/Semaphore.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheInvalidator.h"
#include "BlockStore/Cache/CacheRangeLocks.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/CacheUpdater.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Cache/UseRecordingTransaction.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/BlockBuffer.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/RandomUuid.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"
#include "Metadata/FileMetadataOperation.h"
#include "Telemetry/TelemetryClientBase.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

// Opening, closing, recovery and upgrade of the cache.

namespace BlockStore {

namespace CacheOpenLocal {

// ShouldUpgrade opens 4 as it is, sends 1 to 3 through the upgrade and throws on 5. Raising this
// number needs a matching step in UpgradeFromVersion, which returns early for anything above 3: a
// store left at 4 would never be stamped 5, and Open would give up after the second
// UpgradeRequired.
constexpr CacheVersion currentVersion = 4;
constexpr std::uint64_t minimumPages = 4;
// Counted in checked pages: 450000 of them log progress twice, at 200000 and at 400000.
constexpr std::uint64_t integrityProgressInterval = 200000;
// The invalidation requests in flight until the first backend get limit arrives.
constexpr std::uint32_t invalidationRequestLimit = 64;

// Sends the recovery's telemetry without waiting; telemetry never fails the recovery.
void SendRecoveryTelemetry(const ActorRef& telemetry, const std::string& status,
                           const std::string* elapsedSeconds)
{
    V6::TelemetryRecords records;
    records.emplace("DataCache.Recovery.Status", MakeTuple(status));
    if (elapsedSeconds != nullptr)
    {
        records.emplace("DataCache.Recovery.ElapsedSeconds", MakeTuple(*elapsedSeconds));
    }
    // Needs a current actor for the priority. Recover looks the telemetry actor up through the
    // current one, so without an actor the reference stays empty and no call gets here.
    ExternalQuery<>::SendCall(CurrentActor()->GetCurrentPriority(), telemetry,
                              &V6::TelemetryClientBase::UpdateRecords, std::move(records));
}

} // namespace CacheOpenLocal

// The repairs are tried in a fixed order, each at most once: recovery, reset, upgrade. A Failed
// that comes back after the recovery, or out of the reset or the upgrade, is not recovered again
// but makes the open return false. On a cache that is already open the call returns true and
// ignores the new settings and collaborators.
bool Cache::Open(CacheSettings newSettings, CacheCollaborators newCollaborators, bool reset)
{
    if (opened)
    {
        return true;
    }
    if (IsDebugConditionSet("ForceCacheOpenFailure"))
    {
        return false;
    }
    logger.Log(LogLevel::Debug, "Trying to open cache with reset flag: ", reset ? 1 : 0);
    // Set before the first attempt because DoOpen already uses the resize helper, and Recover the
    // file node updater.
    collaborators = newCollaborators;
    allocator->SetResizeHelper(collaborators.resizeHelper);
    allocator->SetPageCountProvider(pageStore.get());
    settings = newSettings;

    OpenResult result = DoOpen(reset);
    if (result == OpenResult::Failed)
    {
        if (!Recover())
        {
            return false;
        }
        result = DoOpen(reset);
    }
    if (result == OpenResult::ResetRequired)
    {
        // DoOpen has already closed on its way out with ResetRequired, so DoClose runs twice in a
        // row here and has to bear that.
        DoClose();
        result = DoOpen(true);
    }
    if (result == OpenResult::UpgradeRequired)
    {
        // Whether the upgrade took effect shows in the next attempt, which compares the versions
        // again.
        Upgrade(collaborators.upgradeHelper);
        result = DoOpen(reset);
    }
    if (result != OpenResult::Opened)
    {
        return false;
    }
    invalidationPersistence->LoadCount();

    updater.reset();
    updater = std::make_shared<CacheUpdater>(this);
    // The invalidator will hold the cache through this reference; a cache not held by a shared
    // pointer cannot give one out, and must not pretend to be open.
    const std::shared_ptr<Cache> self = shared_from_this();
    invalidator = std::make_unique<CacheInvalidator>(collaborators.invalidationScheduler, self,
                                                     invalidationPersistence.get(),
                                                     CacheOpenLocal::invalidationRequestLimit);
    opened = true;
    updater->Enable(newSettings);
    invalidator->Start();
    return true;
}

// The flag is cleared after DoClose, so if that throws, the cache still counts as open and another
// Close tries again.
void Cache::Close()
{
    if (!opened)
    {
        return;
    }
    DoClose();
    opened = false;
}

// Makes one attempt and turns exceptions into Failed. Past the reset step, a result other than
// Opened also closes what the attempt had opened.
Cache::OpenResult Cache::DoOpen(bool reset)
{
    // Records of an earlier open name pages of bookkeeping that is about to be reloaded, reset
    // or rebuilt.
    if (useRecords != nullptr)
    {
        useRecords->Drop();
    }
    if (reset)
    {
        try
        {
            // A bookkeeping flush on a worker still reads the store the reset replaces.
            if (const std::shared_ptr<Mutex> flushes = keyStoreFlushes)
            {
                // Taking the mutex and releasing it at once just waits for the flush that holds
                // it. The local shared pointer keeps the mutex alive meanwhile.
                flushes->Lock();
                flushes->Unlock();
            }
            keyStore->Reset();
        }
        catch (const std::exception&)
        {
            logger.Log(LogLevel::Warning,
                       CurrentExceptionToString("Failed to reset the cache on open: "));
            // Kept apart from Failed so that Open does not start a recovery for a store that could
            // not be reset.
            return OpenResult::ResetFailed;
        }
    }
    OpenResult result = OpenResult::Failed;
    try
    {
        rangeLocks = std::make_unique<CacheRangeLocks>(CurrentActor());
        // A close stopped the gates for good; a new open starts with fresh ones.
        resizeGate = std::make_unique<SingleOperation>(CurrentActor());
        unpinAllGate = std::make_unique<SingleOperation>(CurrentActor());
        const CacheVersion storeVersion = pageStore->Open(reset);
        if (!pageStore->WasClosedGracefully())
        {
            // Caught below and returned as Failed, which is how a stop without Close leads Open
            // into Recover.
            THROW_EXCEPTION(InvalidStateException("Cache store was not closed gracefully"));
        }
        // The page store decides the size, not the configured value. With 2 pages of 4096 bytes
        // the floor of 4 applies, giving a size of 16384 and a pageCount of 4.
        settings.size =
            std::max(pageStore->GetPageCount(), CacheOpenLocal::minimumPages) * settings.pageSize;
        settings.pageCount = settings.size / settings.pageSize;
        {
            // An id generated here exists only once this scope commits. Kept after a rollback,
            // it would reach the next attempt as the configured id of a cache whose bookkeeping
            // never held it, which reads as another user's cache and resets it.
            bool committed = false;
            // Declared before the scope and therefore destroyed after it: a rollback is finished
            // by the time the id is put back. The configured id is copied here, before
            // UpdateCacheId can overwrite it.
            ScopedAction forgetUncommittedId([this, &committed, configuredId = settings.id] {
                if (!committed)
                {
                    settings.id = configuredId;
                }
            });
            TransactionScope scope(transaction.get());
            const std::string id = UpdateCacheId(reset);
            if (id.empty())
            {
                // The allocator and the page map are not opened on this path, and UpdateCacheId
                // has written nothing, so the commit below carries no id.
                result = OpenResult::ResetRequired;
            }
            else
            {
                const CacheVersion allocatorVersion = allocator->Open(reset);
                pageMap->Open(reset, allocatorVersion);
                // ShouldUpgrade can throw; standing before the commit, it then rolls back a newly
                // generated id along with the rest.
                result = ShouldUpgrade(storeVersion, allocatorVersion) ? OpenResult::UpgradeRequired
                                                                       : OpenResult::Opened;
            }
            // Commits for UpgradeRequired too, so an id generated in this attempt stays both in
            // the store and in the settings, and the attempt after the upgrade finds them equal.
            scope.Commit();
            committed = true;
        }
        if (result == OpenResult::Opened)
        {
            SetUpAvailablePages();
            if (collaborators.resizeHelper != nullptr)
            {
                collaborators.resizeHelper->ScheduleResize(0);
            }
            return OpenResult::Opened;
        }
    }
    catch (const std::exception&)
    {
        logger.Log(LogLevel::Error,
                   CurrentExceptionToString("Unexpected error while opening the cache: "));
        result = OpenResult::Failed;
    }
    ExecuteSafe([this] { DoClose(); });
    return result;
}

// Also cleans up after an attempt that stopped halfway, hence the null checks on the gates, the
// invalidator and the updater. Whatever could still start work on the pages is stopped before
// CloseStores, and the range locks and page reserves are released after it.
void Cache::DoClose()
{
    RejectPageWaiters();
    if (resizeGate)
    {
        resizeGate->Stop();
    }
    if (unpinAllGate)
    {
        unpinAllGate->Stop();
    }
    if (invalidator)
    {
        // Its requests remove pages and records: they are cancelled and answered while the
        // stores are still open.
        invalidator->Stop();
        invalidator.reset();
    }
    if (updater)
    {
        updater->Disable();
    }
    CloseStores();
    rangeLocks.reset();
    availablePages.reset();
    readReserve.reset();
    readReserveTarget = 0;
}

// Store and allocator at 3 and 3 need an upgrade, 4 and 4 do not; 3 and 4 throw as a mismatch, 5
// and 5 as too new. In DoOpen such a throw becomes Failed.
bool Cache::ShouldUpgrade(CacheVersion storeVersion, CacheVersion allocatorVersion)
{
    if (storeVersion != allocatorVersion)
    {
        THROW_EXCEPTION(InvalidStateException("Versions of store, allocator mismatch"),
                        storeVersion, allocatorVersion);
    }
    if (storeVersion > CacheOpenLocal::currentVersion)
    {
        THROW_EXCEPTION(
            InvalidStateException(
                "Persisted cache version is newer than the one supported by this binary."),
            storeVersion, CacheOpenLocal::currentVersion);
    }
    return storeVersion != CacheOpenLocal::currentVersion;
}

// Returns the id to open with, or an empty string when the cache must be reset first. Two empty
// ids mean first use and generate one; a configured id with none stored, or the reverse, is a
// mismatch and asks for the reset.
std::string Cache::UpdateCacheId(bool reset)
{
    if (reset)
    {
        logger.Log(LogLevel::Info, "Updating cache id due to reset.");
        return GenerateCacheId();
    }
    const std::string configured = settings.id;
    const std::string actual = cacheIdStore->ReadCacheIdIfPresent();
    if (configured == actual)
    {
        if (actual.empty())
        {
            logger.Log(LogLevel::Info, "Updating cache id due to first use.");
            return GenerateCacheId();
        }
        return actual;
    }
    logger.Log(LogLevel::Info, "Updating cache id due to inconsistancy. ConfiguredId: ", configured,
               " actualId: ", actual);
    return std::string();
}

// The stored id belongs to the caller's transaction, but settings.id is plain memory that no
// rollback restores; DoOpen does that itself.
std::string Cache::GenerateCacheId()
{
    const std::string id = boost::uuids::to_string(GenerateRandomUuid());
    cacheIdStore->WriteCacheId(id);
    settings.id = id;
    logger.Log(LogLevel::Info, "Generated new cache id:", id);
    return id;
}

std::string Cache::GetCacheId()
{
    return settings.id;
}

// Runs on stores that DoOpen has closed again. The opening transaction commits before the upgrade
// steps, which use one of their own, and the stores are closed at the end for the next attempt.
bool Cache::Upgrade(CacheUpgradeHelper* upgradeHelper)
{
    const CacheVersion storeVersion = pageStore->Open(false);
    {
        TransactionScope scope(transaction.get());
        const CacheVersion allocatorVersion = allocator->Open(false);
        pageMap->Open(false, allocatorVersion);
        scope.Commit();
    }
    UpgradeFromVersion(upgradeHelper, storeVersion);
    CloseStores();
    return true;
}

// The steps add up by age: version 3 gets the page minimum and the bookkeeping upgrade, version 2
// also the local metadata, version 1 also the size configuration.
void Cache::UpgradeFromVersion(CacheUpgradeHelper* upgradeHelper, CacheVersion version)
{
    if (version > 3)
    {
        return;
    }
    logger.Log(LogLevel::Notice, "Upgrading the data cache from version ", version, " to version ",
               CacheOpenLocal::currentVersion, " ...");
    logger.Log(LogLevel::Notice, "Upgrading to pinned pages support.");
    if (pageStore->GetPageCount() < CacheOpenLocal::minimumPages)
    {
        logger.Log(LogLevel::Notice, "Expanding physical cache size to use at least ",
                   CacheOpenLocal::minimumPages, " pages.");
        pageStore->Resize(CacheOpenLocal::minimumPages);
    }
    if (version <= 1 && upgradeHelper != nullptr)
    {
        // The capacity is read after the resize above, so the helper is not given the figure from
        // before the expansion.
        upgradeHelper->UpgradeCacheSize(version, pageStore->GetCapacity());
        logger.Log(LogLevel::Notice, "Upgraded cache size configuration.");
    }
    if (version <= 2)
    {
        PopulateLocalMetadata();
        logger.Log(LogLevel::Notice, "Upgraded local metadata persistence.");
    }
    {
        TransactionScope scope(transaction.get());
        allocator->Upgrade(version);
        pageMap->Upgrade();
        scope.Commit();
    }
    // Stamped after all other steps, so an exception in one of them leaves the page store at its
    // old version.
    pageStore->UpdateVersion();
    logger.Log(LogLevel::Notice, "Data cache was upgraded to version ",
               CacheOpenLocal::currentVersion, ".");
}

// Clears the local metadata and rebuilds it from the dirty pages, so the page store and the page
// map must both be open. Without a file node updater the pages are still read, but nothing is
// cleared or updated.
void Cache::PopulateLocalMetadata()
{
    FileNodeUpdater* updaterOfFiles = collaborators.fileNodeUpdater;
    logger.Log(LogLevel::Info, "Clearing local metadata...");
    if (updaterOfFiles != nullptr)
    {
        updaterOfFiles->ClearLocalMetadata();
    }
    logger.Log(LogLevel::Info, "Updating local metadata from unflushed cache pages.");
    pageMap->TraverseDirtyObjects([&](const PageDescriptor& page) {
        Block block(static_cast<std::int32_t>(page.blockId), BlockBuffer());
        // Outside the try below: a page that cannot be loaded ends the traversal and, during a
        // recovery, fails it, whereas damaged metadata costs just that page's update.
        pageStore->Load(page.pageId, 0, &block.buffer.AllocateRawBuffer(page.storedBytes));
        FileMetadataOperation operation;
        bool hasMetadata = false;
        try
        {
            hasMetadata = block.GetMetadataOperation(operation);
        }
        catch (const std::exception& error)
        {
            // One damaged page must not cost the metadata of every other file.
            logger.Log(LogLevel::Error, "Damaged metadata in ", page, ": ", error.what());
            return;
        }
        if (hasMetadata && updaterOfFiles != nullptr)
        {
            updaterOfFiles->UpdateLocalMetadata(page.objectId, operation);
        }
    });
}

// The last of the recovery's checks on a page; false gets the page removed.
bool Cache::IsPageConsistent(const PageDescriptor& page, bool dirty)
{
    // An unset size marks a page that was mapped before its size was known, so a page caught in
    // that state by a stop does not survive the recovery.
    if (page.objectId.IsNil() || page.pageId == PageDescriptor::noPage ||
        page.blockId == PageDescriptor::unsetSize || page.storedBytes == PageDescriptor::unsetSize)
    {
        logger.Log(LogLevel::Warning, "Cache page failed basic consistency check: ", page);
        return false;
    }
    // Rejects both mismatches, a dirty page with modTime 0 and a clean one with modTime 7, though
    // the message speaks of the first.
    if (dirty != (page.modTime != 0))
    {
        logger.Log(LogLevel::Warning, "Dirty page ", page,
                   " has no modification time. Considered invalid.");
        return false;
    }
    return true;
}

// Rebuilds the bookkeeping, removes the pages that fail a check and refreshes the local metadata.
// It reports failure by returning false, and the stores are closed by then either way.
bool Cache::Recover()
{
    logger.Log(LogLevel::Warning, "Cache failed to open. Attempting to recover...");
    const auto start = std::chrono::steady_clock::now();
    ResumableActor* actor = TryCurrentActor();
    const ActorRef telemetry =
        actor != nullptr ? actor->FindActor(V6::TelemetryClientBase::ActorName) : ActorRef();
    if (telemetry)
    {
        CacheOpenLocal::SendRecoveryTelemetry(telemetry, "Started", nullptr);
    }
    bool recovered = false;
    try
    {
        DEBUG_POINT("Cache.Recover");
        const CachePageCheck storeCheck = pageStore->OpenForRecovery();
        CachePageCheck claim;
        {
            TransactionScope scope(transaction.get());
            invalidationPersistence->PerformConsistencyCheck();
            auto [allocatorVersion, allocatorClaim] = allocator->OpenForRecovery();
            // Moved out of the scope because the page check calls it after this transaction has
            // committed.
            claim = std::move(allocatorClaim);
            pageMap->OpenForRecovery(allocatorVersion);
            scope.Commit();
        }
        const std::uint64_t total = pageStore->GetPageCount();
        // The min keeps the unsigned subtraction from wrapping: with 100 pages in total and 120
        // reported free, used is 0 instead of a huge number.
        const std::uint64_t used = total - std::min(total, allocator->GetFreePageCount());
        logger.Log(LogLevel::Warning, "Reconstructed cache pages stats: totalPages=", total,
                   ". Checking integrity of ", used, " used pages.");
        std::uint64_t checked = 0;
        pageMap->CheckPages(
            [&](const PageDescriptor& page, const bool& dirty) {
                ++checked;
                if (checked % CacheOpenLocal::integrityProgressInterval == 0)
                {
                    logger.Log(LogLevel::Info, "Performing integrity check for page ", checked,
                               " of ", used);
                }
                // The order matters through short-circuiting: claim is called just for pages the
                // store check accepts. Pages that CheckPages already knows to be damaged reach
                // none of the three, so checked can end below used.
                return storeCheck(page, dirty) && claim(page, dirty) &&
                       IsPageConsistent(page, dirty);
            },
            [&](const PageDescriptor& page) {
                // Each removal has its own transaction, so the allocator and the page map give up
                // the page together, and removals already committed stay even if the recovery
                // fails later.
                TransactionScope scope(transaction.get());
                logger.Log(LogLevel::Warning, "Removing inconsistent page ", page.pageId);
                // Only the page id is passed on, as the other fields of a rejected page may be
                // damaged.
                PageDescriptor freed;
                freed.pageId = page.pageId;
                allocator->Delete({freed});
                pageMap->RemoveInconsistentPage(page);
                scope.Commit();
            });
        // Comes after the page check, so it reads just the dirty pages that passed.
        PopulateLocalMetadata();
        // The following DoOpen refuses a page store that was not closed gracefully, so the
        // recovery has to end with a proper close.
        CloseStores();
        logger.Log(LogLevel::Warning, "Cache recovered.");
        recovered = true;
    }
    catch (const std::exception&)
    {
        logger.Log(LogLevel::Error, CurrentExceptionToString("Failed to recover the cache: "));
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    logger.Log(LogLevel::Warning, "Recovery", recovered ? "" : " attempt", " took ", elapsed,
               " seconds.");
    if (telemetry)
    {
        const std::string seconds = std::to_string(elapsed);
        CacheOpenLocal::SendRecoveryTelemetry(telemetry, recovered ? "Completed" : "Failed",
                                              &seconds);
    }
    if (!recovered)
    {
        ExecuteSafe([this] { DoClose(); });
    }
    return recovered;
}

void Cache::CloseStores()
{
    // No sync may still touch the page file once it closes: the close waits for a running one
    // on the actor, and where it cannot (the actor stops) the page file's close waits for it.
    // What a sync found is not carried into the next open: while the cache was open, a failed
    // sync ended the process once the cache took its outcome, and the close syncs the file
    // itself.
    if (const std::unique_ptr<PageSyncBeside> running = std::move(pageSync))
    {
        // The member was emptied by the move above, so while this waits, pageSync no longer names
        // the running sync.
        ExecuteSafe([&running] { running->Await(); });
    }
    {
        // The lock waits for whoever holds the mutex; anyone taking it afterwards finds no store.
        const std::lock_guard lock(besideFlush->mutex);
        besideFlush->store = nullptr;
    }
    bytesSinceSync = 0;
    pageSyncFailure = nullptr;
    {
        TransactionScope scope(transaction.get());
        allocator->Close();
        pageMap->Close();
        scope.Commit();
    }
    // Flushed after the commit, so the records written by both closes are included, and before the
    // page store closes. An exception up to here skips that last close.
    FlushKeyStoreHere();
    pageStore->Close();
}

} // namespace BlockStore
