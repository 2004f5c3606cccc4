/*
 * Passes the file store's block operations down to the memory-cache stage and tells a prefetcher
 * manager about the client's accesses. Reads and writes are reported in two steps: the manager is
 * asked before the call goes down and may hand back a callback to run on the result. Truncates and
 * deletes are reported once, after they succeeded. The manager's own reads come in through Fetch,
 * directly or queued by FetchAsync, and go to the next stage without being reported again.
 */
#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"

#include "Actors/Actor.h"
#include "BlockStore/Prefetcher/PrefetcherManager.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"

#include <optional>
#include <utility>

namespace BlockStore {

BlockStorePrefetcher::BlockStorePrefetcher(Actor* owner, MemCacheBlockStore* next,
                                           const PrefetcherConfig& config)
    : owner(owner)
    , next(next)
    , manager(std::make_unique<PrefetcherManager>(*this, *this, config))
    , fetchIos(RemoveLock::ForContext(owner))
{
    // `enabled` starts false, so this call passes the no-change check and reaches
    // manager->Enable(). If the member started true, the call would return early and leave the
    // manager without its first switch.
    SetEnabled(true);
}

BlockStorePrefetcher::~BlockStorePrefetcher() = default;

void BlockStorePrefetcher::SetManager(std::unique_ptr<PrefetcherManagerBase> replacement)
{
    manager = std::move(replacement);
    // The replacement has seen none of the earlier switches, so it is set here although neither
    // flag changed.
    SwitchManager();
}

// Control -----------------------------------------------------------------------------------

void BlockStorePrefetcher::SetEnabled(bool on)
{
    if (on == enabled)
    {
        return;
    }
    enabled = on;
    SwitchManager();
}

void BlockStorePrefetcher::SetDataCacheEnabled(bool on)
{
    if (on == dataCacheEnabled)
    {
        return;
    }
    dataCacheEnabled = on;
    // Runs on a change of this flag, not of the combined state: with `enabled` already off,
    // switching the data cache off calls manager->Disable() a second time. A manager has to accept
    // such repeats.
    SwitchManager();
}

void BlockStorePrefetcher::SwitchManager()
{
    if (IsEnabled())
    {
        manager->Enable();
    }
    else
    {
        manager->Disable();
    }
}

PrefetcherPerformance BlockStorePrefetcher::GetPerformance() const
{
    return IsEnabled() ? manager->GetPerformance() : PrefetcherPerformance{};
}

void BlockStorePrefetcher::SetMaxPrefetchRequests(std::uint32_t count)
{
    manager->SetMaxPrefetchRequests(count);
}

// Block operations --------------------------------------------------------------------------

void BlockStorePrefetcher::Put(PutRequest* request)
{
    PROFILE_FUNCTION();
    Prefetcher::PutFinishedCallback callback;
    if (IsEnabled())
    {
        callback = manager->OnPut(*request);
    }
    // A failed write throws out of here, so the callback taken above is dropped without being run.
    next->Put(request);
    // The write suspended this fiber: prefetching may have been switched off meanwhile.
    if (IsEnabled() && callback)
    {
        callback(*request);
    }
}

std::vector<Block> BlockStorePrefetcher::Get(GetRequest* request)
{
    PROFILE_FUNCTION();
    Prefetcher::GetFinishedCallback callback;
    // A read flagged PREFETCH goes down unreported; otherwise read-ahead would look to the manager
    // like an access by the client.
    if (IsEnabled() && !request->HasFlag(GetRequest::PREFETCH))
    {
        callback = manager->OnGet(*request);
    }
    std::vector<Block> blocks = next->Get(request);
    if (IsEnabled() && callback)
    {
        callback(*request, blocks);
    }
    return blocks;
}

void BlockStorePrefetcher::Truncate(TruncateRequest* request)
{
    PROFILE_FUNCTION();
    if (request->blocks.empty())
    {
        THROW_EXCEPTION(AssertionFailedException("Empty blocks"));
    }
    // The block at the new end counts only when it keeps data.
    const Block& first = request->blocks.front();
    // The number of blocks that remain, worked out before the request goes down through a
    // non-const pointer. If the first block has index 5 and holds data, blocks 0 to 5 stay and the
    // bound is 6; if its buffer is empty, the bound is 5.
    const auto bound =
        static_cast<std::uint32_t>(first.index) + (first.buffer.GetSize() != 0 ? 1u : 0u);
    next->Truncate(request);
    if (IsEnabled())
    {
        manager->OnTruncate(request->objectId, bound);
    }
}

void BlockStorePrefetcher::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    next->Delete(id);
    if (IsEnabled())
    {
        manager->OnDelete(id);
    }
}

void BlockStorePrefetcher::FlushAll()
{
    PROFILE_FUNCTION();
    next->FlushAll();
}

void BlockStorePrefetcher::Flush(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    next->Flush(ids);
}

// Read steps --------------------------------------------------------------------------------

BlockStorePrefetcher::CachedResult BlockStorePrefetcher::GetCached(GetRequest* request)
{
    PROFILE_FUNCTION();
    // False keeps these hits out of the after-lock counters: this look into memory has not waited
    // for an overlapping fetch.
    return next->GetCached(request, false);
}

void BlockStorePrefetcher::NotifyCachedHit(GetRequest* request, const CachedResult& cached)
{
    PROFILE_FUNCTION();
    // Only the first read of a block since it entered memory counts as a hit worth reporting:
    // re-reads of hot blocks cost the manager nothing.
    if (!IsEnabled() || request->HasFlag(GetRequest::PREFETCH) || !cached.firstAccess)
    {
        return;
    }
    // Works on a copy, since the interval may be shortened below while the caller's request must
    // keep its full range.
    GetRequest served = *request;
    // With a remainder, only the leading run came from memory. For blocks 10 up to but excluding
    // 20 with 10 to 13 cached, the last index is 13 and the reported end becomes 14. Without a
    // remainder the whole interval was served and the end stays.
    if (cached.remainder && !cached.blocks.empty())
    {
        served.blocks.end = static_cast<std::uint32_t>(cached.blocks.back()->index) + 1;
    }
    owner->GetLogger().Log(LogLevel::Trace, "GetCached cache hit ", served.id.fileId, " (",
                           served.blocks.first, ", ", served.blocks.end, ")");
    if (const Prefetcher::GetFinishedCallback callback = manager->OnGet(served))
    {
        callback(served, std::vector<Block>{});
    }
}

std::vector<Block> BlockStorePrefetcher::FetchAndFillCache(GetRequest* request)
{
    PROFILE_FUNCTION();
    Prefetcher::GetFinishedCallback callback;
    if (IsEnabled() && !request->HasFlag(GetRequest::PREFETCH))
    {
        callback = manager->OnGet(*request);
    }
    std::vector<Block> blocks = next->FetchAndFillCache(request);
    if (callback)
    {
        callback(*request, blocks);
    }
    return blocks;
}

// Read-ahead --------------------------------------------------------------------------------

void BlockStorePrefetcher::Fetch(const GetRequest& request, Done done)
{
    PROFILE_FUNCTION();
    // The stage below needs a request it can write to: it records hits and misses in it, and these
    // are read back from the copy after the call.
    GetRequest copy = request;
    Done finished = std::move(done);
    PrefetchOutcome outcome;
    // Refused once AwaitFetchCompletion has closed the lock; the read is then skipped and
    // `finished` still gets the empty outcome.
    if (fetchIos.Acquire())
    {
        // Gives the lock back on failure too; a missed release would leave AwaitFetchCompletion
        // waiting for a read that has already ended.
        ScopedAction release([this] { fetchIos.Release(); });
        try
        {
            // The returned blocks are dropped: what counts is the effect on the caches and the
            // record left in the copy.
            next->Get(&copy);
            outcome.cachedFlags = std::move(copy.servedFromCache);
            outcome.hitBlocks = copy.cacheHitBlocks;
            outcome.missBlocks = copy.cacheMissBlocks;
            outcome.hitBytes = copy.cacheHitBytes;
            outcome.missBytes = copy.cacheMissBytes;
        }
        catch (...)
        {
            // The request's text leaves its key out.
            owner->GetLogger().Log(LogLevel::Debug, "Error prefetching for ", request,
                                   CurrentExceptionToString(" "));
            outcome = PrefetchOutcome{};
        }
    }
    // Reached after a success, a failure and a refusal alike, so the requester hears about each
    // read. It stands outside the try block, so an exception from the callback itself is not
    // logged as a read error.
    finished(std::move(outcome));
}

void BlockStorePrefetcher::FetchAsync(const GetRequest& request, Done done)
{
    // The future is dropped: the outcome travels through `done`.
    CallMethodAsync(*owner, owner->GetCurrentPriority(), owner->GetSelf().lock(), &Fetcher::Fetch,
                    request, std::move(done));
}

void BlockStorePrefetcher::AwaitFetchCompletion()
{
    // Logged before closing, because the count falls while Close waits for the running reads.
    owner->GetLogger().Log(LogLevel::Info, "Awaiting the completion of ", fetchIos.GetCount(),
                           " fetch IOs");
    fetchIos.Close();
}

// Directory services ------------------------------------------------------------------------

ExtendedObjectId BlockStorePrefetcher::AwaitGetParentDirectory(const ExtendedObjectId& objectId)
{
    PROFILE_FUNCTION();
    if (!fileSystem)
    {
        return ExtendedObjectId{};
    }
    // Held across the wait: SetFileSystemActor may replace the reference meanwhile.
    const ActorRef target = fileSystem;
    const FileId parent =
        owner->AwaitCall(owner->GetCurrentPriority(), target, &FileSystemInternal::GetEntryParentId,
                         objectId.fileId, static_cast<std::uint32_t>(objectId.snapshotId));
    owner->GetLogger().Log(LogLevel::Trace, "GetDirectory(", objectId, ") -> ", parent);
    // The parent keeps the snapshot id of the object asked for, so a following directory read
    // stays in the same snapshot.
    return ExtendedObjectId(parent, objectId.snapshotId);
}

std::shared_ptr<std::vector<FileId>>
BlockStorePrefetcher::AwaitReadDirFiles(const ExtendedObjectId& directoryId, std::uint32_t maxCount)
{
    PROFILE_FUNCTION();
    if (!fileSystem)
    {
        // An empty list rather than a null pointer, so the result can be used without a check.
        return std::make_shared<std::vector<FileId>>();
    }
    const ActorRef target = fileSystem;
    return std::make_shared<std::vector<FileId>>(owner->AwaitCall(
        owner->GetCurrentPriority(), target, &FileSystemInternal::ReadDirForPrefetch,
        directoryId.fileId, maxCount, static_cast<std::uint32_t>(directoryId.snapshotId)));
}

} // namespace BlockStore
