/*
 * Offers client reads, writes, deletes and truncates to a set of prefetchers and turns the ranges
 * they propose into background reads. A client read first gets its directory context, then goes to
 * the entries of each configured type until one takes it or a new entry is made, and then starts a
 * round of issuing. A finished fetch frees its slot and starts another round, so read-ahead
 * continues between client reads. Entries sit in two lists that must change together:
 * activeEntries, ordered by recent use for eviction, and issueQueue, ordered for taking turns.
 */
#include "BlockStore/Prefetcher/PrefetcherManager.h"

#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Prefetcher/CombinedObjectPrefetcher.h"
#include "BlockStore/Prefetcher/DirectoryPrefetcher.h"
#include "BlockStore/Prefetcher/ObjectPrefetcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "ConfigManager/FormatDataSize.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace BlockStore {

namespace PrefetcherManagerLocal {

// The data-cache horizon never grows past this, however wide the GET window gets.
constexpr std::uint64_t MaxPrefetchHorizon = 536870912;

// The check keeps the unsigned subtraction from wrapping: blocks [8, 12) count 4, and an interval
// whose end is not past its first block counts 0.
std::uint64_t BlockCount(const GetRequest& request)
{
    return request.blocks.end > request.blocks.first ? request.blocks.end - request.blocks.first
                                                     : 0;
}

// A prefetcher as the trace lines name it.
const void* Address(const PrefetcherEntry& entry)
{
    return static_cast<const void*>(entry.prefetcher.get());
}

} // namespace PrefetcherManagerLocal

using namespace PrefetcherManagerLocal;

// `self` is a shared pointer to a plain pointer, so callbacks can hold a weak reference to the
// manager whatever owns the manager itself. They must lock it before touching any member.
PrefetcherManager::PrefetcherManager(Fetcher& fetcher, DirectoryProvider& directoryProvider,
                                     const PrefetcherConfig& config)
    : Logger("PrefetcherManager")
    , fetcher(fetcher)
    , directoryProvider(directoryProvider)
    , config(config)
    , maxPrefetchRequests(config.maxPrefetchRequests)
    , lastDiscardCheck(std::chrono::steady_clock::now())
    , parentCache(config.maxPrefetchers)
    , dirFilesCache(config.maxPrefetchers)
    , keyCache(config.maxPrefetchers)
    , blockSize(BlockBufferPool::Instance().GetDataSize())
    , self(std::make_shared<PrefetcherManager*>(this))
{}

// Destroying `self` expires the weak references, so a fetch or client read that finishes later
// finds no manager and leaves its counters alone.
PrefetcherManager::~PrefetcherManager() = default;

PrefetcherManager::TimePoint PrefetcherManager::Now() const
{
    return std::chrono::steady_clock::now();
}

// Returns null for a directory prefetcher when the parent directory is unknown; the caller then
// leaves the read without a prefetcher of that type.
std::shared_ptr<Prefetcher> PrefetcherManager::CreatePrefetcher(PrefetcherType type,
                                                                const GetRequest& request,
                                                                const IoPrefetchContext& context)
{
    if (type == PrefetcherType::Object)
    {
        if (config.memPrefetchHorizonBytes != 0)
        {
            return std::make_shared<CombinedObjectPrefetcher>(config, request);
        }
        return std::make_shared<ObjectPrefetcher>(config, request, PrefetchRange::DataCache);
    }
    if (context.directoryId.IsNil())
    {
        return nullptr;
    }
    // The manager's clock, so that a substituted one governs forgetting files too; a callback
    // that outlives the manager falls back to the steady clock.
    DirectoryPrefetcher::Clock clock = [alive = std::weak_ptr<PrefetcherManager*>(self)] {
        const auto manager = alive.lock();
        return manager ? (*manager)->Now() : std::chrono::steady_clock::now();
    };
    return std::make_shared<DirectoryPrefetcher>(context.directoryId, config, context.files,
                                                 std::move(clock));
}

// Client reads ------------------------------------------------------------------------------

Prefetcher::GetFinishedCallback PrefetcherManager::OnGet(const GetRequest& request)
{
    PROFILE_FUNCTION();
    // Reads issued by this manager carry PREFETCH. Without this test they would be taken for
    // client reads and would feed further read-ahead.
    if (request.HasFlag(GetRequest::PREFETCH) || request.HasFlag(GetRequest::NO_PREFETCH_FEED))
    {
        return {};
    }
    const ExtendedObjectId key = request.id;
    if (auto* cached = keyCache.Find(key))
    {
        keyCache.Touch(*cached);
    }
    else if (!request.key.empty())
    {
        // An empty key is not stored, because MakePrefetchRequest takes a cached entry as enough
        // to read into the memory cache without FETCH_ONLY.
        keyCache.Put(key, request.key);
    }
    // Nothing of the entry lists is held across this wait: other messages may change them.
    const IoPrefetchContext context = AwaitGetPrefetchContext(key);
    Prefetcher::GetFinishedCallback callback = NotifyPrefetchersOnGet(request, context);
    // Idle entries leave before the issuing below, so they take no more slots. An existing entry
    // that just took this read has a fresh lastAccess and stays.
    DiscardInactivePrefetchers();
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "IO", "| objectId=", key, ", ioStart=", request.blocks.first,
            ", ioLimit=", request.blocks.end);
        const double ratio = counters.totalReads == 0
                                 ? 0.0
                                 : static_cast<double>(counters.hits) * 100.0 /
                                       static_cast<double>(counters.totalReads);
        Log(LogLevel::Trace, "hit ratio: ", ratio, "%, clientIOs: ", counters.totalReads,
            ", totalHits: ", counters.hits, ", streams: ", StreamCount());
    }
    // Comes after the prefetchers have seen the read, so that their proposals already take it into
    // account.
    IssuePrefetchIos();
    return callback;
}

// Failures end in an empty context instead of an exception, so the client read goes on. With an
// empty context no new directory prefetcher is made, but an object prefetcher still can be. When
// the parent lookup throws, nothing is put in the cache and the next read of the object asks
// again.
IoPrefetchContext PrefetcherManager::AwaitGetPrefetchContext(const ExtendedObjectId& objectId)
{
    PROFILE_FUNCTION();
    IoPrefetchContext context;
    try
    {
        ExtendedObjectId directoryId;
        if (auto* parent = parentCache.Find(objectId))
        {
            parentCache.Touch(*parent);
            directoryId = parent->second;
        }
        else
        {
            directoryId = directoryProvider.AwaitGetParentDirectory(objectId);
            // An unknown parent is remembered too, so the next read does not ask again.
            parentCache.Put(objectId, directoryId);
        }
        std::shared_ptr<std::vector<FileId>> files;
        // A nil parent leaves `files` null and spares the provider a listing request.
        if (!directoryId.IsNil())
        {
            if (auto* listed = dirFilesCache.Find(directoryId))
            {
                dirFilesCache.Touch(*listed);
                files = listed->second;
            }
            else
            {
                files = directoryProvider.AwaitReadDirFiles(directoryId, config.maxDirectoryFiles);
                dirFilesCache.Put(directoryId, files);
            }
        }
        context.directoryId = directoryId;
        context.files = std::move(files);
    }
    catch (const InvalidKeyException&)
    {
        // An object the file system does not know (deleted meanwhile, say): nothing to say.
        context = IoPrefetchContext{};
    }
    catch (...)
    {
        // One line: the brief text, not the report with its source location.
        Log(LogLevel::Warning, "Failed to get prefetch context: ",
            CurrentExceptionToString("", ExceptionDetails::Brief));
        context = IoPrefetchContext{};
    }
    return context;
}

Prefetcher::GetFinishedCallback
PrefetcherManager::NotifyPrefetchersOnGet(const GetRequest& request,
                                          const IoPrefetchContext& context)
{
    // Counted once per client read here, however many entries are asked about it below.
    counters.totalReads += BlockCount(request);
    std::vector<Prefetcher::GetFinishedCallback> kept;
    for (const PrefetcherType type : config.prefetcherTypes)
    {
        if (Prefetcher::GetFinishedCallback callback =
                NotifyPrefetcherOnGet(request, type, context))
        {
            kept.push_back(std::move(callback));
        }
    }
    // This callback is never empty, even when no prefetcher took the read, because it also adds up
    // the missed bytes. The kept callbacks run in the order of the configured types.
    return [alive = std::weak_ptr<PrefetcherManager*>(self),
            kept = std::move(kept)](const GetRequest& finished, const std::vector<Block>& blocks) {
        for (const Prefetcher::GetFinishedCallback& callback : kept)
        {
            callback(finished, blocks);
        }
        // The prefetchers' callbacks above run even after the manager is gone; the counter is the
        // part that needs it.
        if (const auto manager = alive.lock())
        {
            (*manager)->counters.totalCacheMissBytes += finished.cacheMissBytes;
        }
    };
}

Prefetcher::GetFinishedCallback
PrefetcherManager::NotifyPrefetcherOnGet(const GetRequest& request, PrefetcherType type,
                                         const IoPrefetchContext& context)
{
    PROFILE_FUNCTION();
    // Entries are asked from the most recently used to the least, and the first that takes the
    // read ends the search, so one read continues at most one entry of a type.
    for (auto position = activeEntries.begin(); position != activeEntries.end(); ++position)
    {
        const Entry entry = *position;
        if (entry->type != type)
        {
            continue;
        }
        // Counts the read for an entry that goes on to decline it as well. If the third object
        // entry takes a read of 8 blocks, all three entries gain 8 reads but only the third can
        // gain hits, so an entry's ratio is over the reads offered to it.
        entry->totalReads += BlockCount(request);
        if (Prefetcher::GetFinishedCallback callback = entry->prefetcher->OnGet(request, context))
        {
            UpdatePrefetcherStats(*entry, request, context);
            // Moves the entry to the front, away from eviction at the back. Splicing keeps
            // `position` valid but changes its place in the list, so the loop must not go on after
            // it.
            activeEntries.splice(activeEntries.begin(), activeEntries, position);
            return callback;
        }
    }
    const Entry entry = CreatePrefetcherEntry(type, request, context);
    if (!entry)
    {
        return {};
    }
    // The entry already counts this read in totalReads. UpdatePrefetcherStats is not called for
    // it, since a prefetcher created just now has fetched nothing that could be a hit.
    AddPrefetcherEntry(entry);
    return entry->prefetcher->OnGet(request, context);
}

PrefetcherManager::Entry PrefetcherManager::CreatePrefetcherEntry(PrefetcherType type,
                                                                  const GetRequest& request,
                                                                  const IoPrefetchContext& context)
{
    std::shared_ptr<Prefetcher> prefetcher = CreatePrefetcher(type, request, context);
    if (!prefetcher)
    {
        return nullptr;
    }
    auto entry = std::make_shared<PrefetcherEntry>();
    // Follows CreatePrefetcher, which builds a directory prefetcher for every type other than
    // Object.
    entry->type =
        type == PrefetcherType::Object ? PrefetcherType::Object : PrefetcherType::Directory;
    entry->prefetcher = std::move(prefetcher);
    entry->totalReads = BlockCount(request);
    entry->lastAccess = Now();
    return entry;
}

void PrefetcherManager::AddPrefetcherEntry(const Entry& entry)
{
    // With a limit of 64, the 65th entry first pushes out the least recently used one at the back,
    // so the count stays at 64.
    if (activeCount >= config.maxPrefetchers && !activeEntries.empty())
    {
        // Quietly: a reader of many files at once evicts all the time.
        RetireEntry(activeEntries.back());
    }
    // The new entry goes last in line for issuing but first in line for the next client read.
    issueQueue.push_back(entry);
    activeEntries.push_front(entry);
    activeCount += 1;
}

void PrefetcherManager::RetireEntry(const Entry& entry)
{
    // The statistics are saved before the entry leaves the lists, because GetPerformance sums only
    // entries that are still active. Fetches under way hold the entry in their callbacks, so it
    // lives until they have finished.
    discardedTotals += entry->prefetcher->GetStats();
    issueQueue.remove(entry);
    activeEntries.remove(entry);
    activeCount -= 1;
}

// Runs only for a read the prefetcher took. Since lastAccess is renewed here, reads that an entry
// declined do not keep it from counting as idle.
void PrefetcherManager::UpdatePrefetcherStats(PrefetcherEntry& entry, const GetRequest& request,
                                              const IoPrefetchContext& context)
{
    PROFILE_FUNCTION();
    const std::uint64_t hits = entry.prefetcher->GetHits(request, context);
    entry.totalHits += hits;
    entry.lastAccess = Now();
    counters.hits += hits;
    if (entry.type == PrefetcherType::Object)
    {
        counters.objectHits += hits;
    }
    else
    {
        counters.directoryHits += hits;
    }
    if (IsEnabled(LogLevel::Trace))
    {
        const double ratio = entry.totalReads == 0 ? 0.0
                                                   : static_cast<double>(entry.totalHits) * 100.0 /
                                                         static_cast<double>(entry.totalReads);
        Log(LogLevel::Trace, "PrefetcherStats", "| prefetcher=", entry.prefetcher->GetName(),
            ", prefetcherType=", entry.type, ", hitRatio=", ratio, "%",
            ", totalReads=", entry.totalReads, ", totalHits=", entry.totalHits);
    }
}

void PrefetcherManager::DiscardInactivePrefetchers()
{
    const TimePoint now = Now();
    const std::chrono::nanoseconds period =
        std::chrono::milliseconds(static_cast<std::int64_t>(config.inactivityMs));
    // The same period spaces the checks and defines idleness, so an entry can outlive it. With 30
    // s, an entry last used at 5 s is 25 s idle at a check at 30 s and stays; a check at 60 s
    // finds it 55 s idle and retires it.
    if (now - lastDiscardCheck < period)
    {
        return;
    }
    // Idle entries are collected first because RetireEntry removes from the list being walked. The
    // copies also keep each entry alive until its removal is complete.
    std::vector<Entry> idle;
    for (const Entry& entry : activeEntries)
    {
        if (now - entry->lastAccess > period)
        {
            idle.push_back(entry);
        }
    }
    for (const Entry& entry : idle)
    {
        Log(LogLevel::Debug, "Discarding inactive prefetcher ", entry->prefetcher->GetName());
        RetireEntry(entry);
    }
    lastDiscardCheck = now;
}

// Writes, deletes, truncates ----------------------------------------------------------------

Prefetcher::PutFinishedCallback PrefetcherManager::OnPut(const PutRequest& request)
{
    // A write is offered to all active entries, of both types; unlike a read, it does not stop at
    // the first one that shows interest.
    std::vector<Prefetcher::PutFinishedCallback> kept;
    for (const Entry& entry : activeEntries)
    {
        if (Prefetcher::PutFinishedCallback callback = entry->prefetcher->OnPut(request))
        {
            kept.push_back(std::move(callback));
        }
    }
    return [kept = std::move(kept)](const PutRequest& written) {
        for (const Prefetcher::PutFinishedCallback& callback : kept)
        {
            callback(written);
        }
    };
}

// The cached parent is the way to the directory's file list, so the list is edited before the
// parent is erased. When the parent is not cached, the lists are left as they are.
void PrefetcherManager::OnDelete(const FileId& fileId)
{
    for (const Entry& entry : activeEntries)
    {
        entry->prefetcher->OnDelete(fileId);
    }
    const ExtendedObjectId key(fileId);
    if (const auto* parent = parentCache.Find(key))
    {
        if (auto* listed = dirFilesCache.Find(parent->second); listed && listed->second)
        {
            // The cached list is changed in place, so contexts built from it later no longer name
            // the deleted file.
            std::vector<FileId>& files = *listed->second;
            if (const auto found = std::find(files.begin(), files.end(), fileId);
                found != files.end())
            {
                files.erase(found);
            }
        }
        parentCache.Erase(key);
    }
}

// The manager's caches hold parents, file lists and keys, none of which depend on a file's length,
// so only the prefetchers are told.
void PrefetcherManager::OnTruncate(const FileId& fileId, std::uint32_t blockBound)
{
    for (const Entry& entry : activeEntries)
    {
        entry->prefetcher->OnTruncate(fileId, blockBound);
    }
}

// Switches ----------------------------------------------------------------------------------

void PrefetcherManager::Enable()
{
    if (enabled)
    {
        return;
    }
    Log(LogLevel::Notice, "Prefetcher enabled.");
    enabled = true;
}

// Fetches already queued are not cancelled. Their callbacks still hold the entries and lower the
// outstanding counters one by one, so those counters must not be reset here; doing so would let
// reads that are still running go uncounted after Enable.
void PrefetcherManager::Disable()
{
    if (!enabled)
    {
        return;
    }
    Log(LogLevel::Notice, "Prefetcher disabled.");
    enabled = false;
    activeEntries.clear();
    issueQueue.clear();
    activeCount = 0;
}

void PrefetcherManager::SetMaxPrefetchRequests(std::uint32_t count)
{
    if (count == maxPrefetchRequests)
    {
        return;
    }
    if (maxPrefetchRequests != 0 && count == 0)
    {
        Log(LogLevel::Info, "Prefetcher paused.");
    }
    else if (maxPrefetchRequests == 0)
    {
        // The new count is above 0 here, because a repeated 0 has returned at the top.
        Log(LogLevel::Info, "Prefetcher resumed.");
    }
    maxPrefetchRequests = count;
    // The 64-bit factor comes first so that the product is not cut to 32 bits. For example, 16
    // requests, blocks of 1 MiB and a divisor of 4 give 64 MiB; 200 requests would give 800 MiB
    // and are held to the 512 MiB cap. A count of 0 gives a horizon of 0.
    const std::uint64_t horizon =
        std::min(std::uint64_t{count} * blockSize * config.horizonRampDivisor, MaxPrefetchHorizon);
    config.prefetchHorizonBytes = horizon;
    for (const Entry& entry : activeEntries)
    {
        entry->prefetcher->SetPrefetchHorizon(horizon);
    }
    Log(LogLevel::Debug, "Max prefetch requests = ", count,
        ", prefetch horizon = ", FormatDataSize(horizon, false));
}

PrefetcherPerformance PrefetcherManager::GetPerformance()
{
    PrefetcherStats active;
    for (const Entry& entry : activeEntries)
    {
        active += entry->prefetcher->GetStats();
    }
    // Totals are the active figures plus those saved by RetireEntry: 10 productive prefetches in
    // active entries and 25 saved ones give 35. The copy of `counters` below supplies the fields
    // that are not overwritten.
    PrefetcherStats total = active;
    total += discardedTotals;
    PrefetcherPerformance performance = counters;
    performance.activeProductivePrefetches = active.productivePrefetches;
    performance.activeProductiveBytes = active.productiveBytes;
    performance.activeUnproductivePrefetches = active.unproductivePrefetches;
    performance.activeUnproductiveBytes = active.unproductiveBytes;
    performance.activeTotalBytes = active.totalBytes;
    performance.activeTotalPrefetches = active.totalPrefetches;
    performance.totalProductivePrefetches = total.productivePrefetches;
    performance.totalProductiveBytes = total.productiveBytes;
    performance.totalUnproductivePrefetches = total.unproductivePrefetches;
    performance.totalUnproductiveBytes = total.unproductiveBytes;
    performance.totalPrefetchBytes = total.totalBytes;
    performance.totalPrefetches = total.totalPrefetches;
    performance.streams = StreamCount();
    performance.prefetchers = activeCount;
    performance.maxIos = maxPrefetchRequests;
    return performance;
}

std::uint32_t PrefetcherManager::StreamCount() const
{
    std::uint32_t streams = 0;
    for (const Entry& entry : activeEntries)
    {
        streams += entry->prefetcher->GetStreamCount();
    }
    return streams;
}

// Issuing -----------------------------------------------------------------------------------

void PrefetcherManager::IssuePrefetchIos()
{
    if (!enabled)
    {
        return;
    }
    // Reached again when a fetch completes while a pass is running. Setting the flag makes the
    // outer loop run another pass, which avoids nested passes reordering the queue under each
    // other.
    if (issuing)
    {
        issueAgain = true;
        return;
    }
    issuing = true;
    try
    {
        for (;;)
        {
            // Cleared before the pass, not after it, so that a request arriving during the pass is
            // not lost.
            issueAgain = false;
            const std::uint32_t issued = IssuePass();
            // Passes repeat while they still issue something, as one pass gives an entry a single
            // turn. The loop ends when nobody had anything to propose, when prefetching was
            // switched off during the pass, or when the limit is reached.
            if ((issued == 0 && !issueAgain) || !enabled ||
                counters.outstandingPrefetches >= maxPrefetchRequests)
            {
                break;
            }
        }
    }
    catch (...)
    {
        // If the flag stayed set, later calls would return at the check above and nothing would be
        // issued again.
        issuing = false;
        throw;
    }
    issuing = false;
}

std::uint32_t PrefetcherManager::IssuePass()
{
    std::uint32_t issued = 0;
    // The pass works on a copy: an entry retired meanwhile is skipped, never dereferenced
    // through a stale position.
    const std::vector<Entry> queue(issueQueue.begin(), issueQueue.end());
    for (std::size_t i = 0; i < queue.size(); ++i)
    {
        const Entry& entry = queue[i];
        // The limit can be below the outstanding count after SetMaxPrefetchRequests lowered it, so
        // this test also protects the unsigned subtraction further down. A limit of 0 stops the
        // pass at its first entry.
        if (maxPrefetchRequests <= counters.outstandingPrefetches)
        {
            // Round robin: the next pass starts with the entry that could not issue.
            for (std::size_t j = 0; j < i; ++j)
            {
                // With A, B, C queued and the limit reached at C, moving A and then B to the end
                // leaves C, A, B. An entry retired during the pass is not found and is passed
                // over.
                const auto position = std::find(issueQueue.begin(), issueQueue.end(), queue[j]);
                if (position != issueQueue.end())
                {
                    issueQueue.splice(issueQueue.end(), issueQueue, position);
                }
            }
            break;
        }
        if (std::find(issueQueue.begin(), issueQueue.end(), entry) == issueQueue.end())
        {
            continue;
        }
        const std::uint32_t free = maxPrefetchRequests - counters.outstandingPrefetches;
        const std::uint32_t count = config.iosPerPrefetcher;
        // An entry gets its turn only if its whole share fits: with a share of 4 and 3 free slots
        // it is skipped.
        if (free < count)
        {
            continue;
        }
        const std::vector<PrefetchRange> ranges = entry->prefetcher->GetNextPrefetchIos(count);
        // Room was checked for `count` reads, so no more than that are issued from one answer.
        for (std::size_t n = 0; n < ranges.size() && n < count; ++n)
        {
            if (!IssueIo(entry, ranges[n]))
            {
                // Reports 0 even if earlier reads of this pass were queued, since that is what
                // ends the caller's loop after a refusal.
                return 0;
            }
            ++issued;
        }
    }
    return issued;
}

bool PrefetcherManager::IssueIo(const Entry& entry, const PrefetchRange& range)
{
    GetRequest request = MakePrefetchRequest(range);
    // Counted before the read is queued, so that its completion finds something to lower, whenever
    // it runs.
    CountOutstanding(*entry, range, true);
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "IssueIO| prefetcher=", Address(*entry),
            ", prefetcherType=", entry->type, ", objectId=", request.id.fileId,
            ", ioStart=", request.blocks.first, ", ioLimit=", request.blocks.end,
            ", prefetchStart=", range.start, ", prefetchLimit=", range.limit,
            ", outstandingPrefetches=", counters.outstandingIos);
    }
    try
    {
        // The callback owns the entry but refers to the manager weakly: a retired entry still
        // learns how its fetch ended, while a destroyed manager is left alone.
        fetcher.FetchAsync(request, [alive = std::weak_ptr<PrefetcherManager*>(self), entry,
                                     range](PrefetchOutcome outcome) {
            if (const auto manager = alive.lock())
            {
                (*manager)->OnPrefetchDone(entry, range, outcome);
            }
        });
    }
    catch (...)
    {
        // The read was never queued (the actor is stopping): undo its count and issue no more
        // in this round, or the loop would spin on a fetcher that refuses everything.
        CountOutstanding(*entry, range, false);
        Log(LogLevel::Debug, "Prefetch read not queued for ", request.id.fileId,
            CurrentExceptionToString(" "));
        return false;
    }
    return true;
}

// Adding and removing must be given the same range, since its kind and overlap choose the
// counters. A data-cache range without overlap changes outstandingPrefetches, outstandingIos and
// the entry's count. A memory-cache range with overlap changes outstandingMemPrefetches,
// outstandingOverlapPrefetches and the entry's count, and so takes no slot from the limit.
void PrefetcherManager::CountOutstanding(PrefetcherEntry& entry, const PrefetchRange& range,
                                         bool add)
{
    const auto change = [add](std::uint32_t& counter) {
        if (add)
        {
            counter += 1;
        }
        else if (counter > 0)
        {
            // Stopping at 0 keeps the unsigned counter from wrapping to a huge value, which would
            // look like a reached limit and block issuing.
            counter -= 1;
        }
    };
    if (range.kind == PrefetchRange::MemCache)
    {
        change(counters.outstandingMemPrefetches);
    }
    change(range.overlap != 0 ? counters.outstandingOverlapPrefetches
                              : counters.outstandingPrefetches);
    if (range.kind == PrefetchRange::DataCache)
    {
        change(counters.outstandingIos);
    }
    change(entry.outstanding);
}

void PrefetcherManager::OnPrefetchDone(const Entry& entry, const PrefetchRange& range,
                                       const PrefetchOutcome& outcome)
{
    // Counts fetches that really brought in data; one that found all its blocks present, or failed
    // with the empty outcome, adds nothing.
    if (outcome.missBlocks != 0)
    {
        counters.totalPrefetchIos += 1;
    }
    // The slot is freed and the prefetcher told of the outcome before the next round starts, so
    // that round sees the free slot and the prefetcher's updated state.
    CountOutstanding(*entry, range, false);
    entry->prefetcher->OnPrefetchFinished(range, outcome);
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "onPrefetchFinished", "| prefetcher=", Address(*entry),
            ", prefetcherType=", entry->type, ", objectId=", range.objectId.fileId,
            ", snapshotId=", range.objectId.snapshotId, ", prefetchStart=", range.start,
            ", prefetchLimit=", range.limit, ", outstandingPrefetches=", counters.outstandingIos,
            ", oustandingMemPrefetches=", counters.outstandingMemPrefetches);
    }
    // Does nothing when prefetching has been disabled meanwhile, so reads left over from before
    // end here.
    IssuePrefetchIos();
}

GetRequest PrefetcherManager::MakePrefetchRequest(const PrefetchRange& range)
{
    GetRequest request;
    request.id = range.objectId;
    request.blocks = BlockInterval{range.start, range.limit};
    request.sizeInBlocks = 0;
    // PREFETCH is the flag OnGet tests to keep this read from being treated as a client's.
    request.flags = GetRequest::PREFETCH | GetRequest::NO_RETRIES;
    if (range.kind == PrefetchRange::MemCache)
    {
        // Only a memory-cache range needs the key that OnGet remembered from a client read. A
        // data-cache range skips the lookup and gets FETCH_ONLY below, as does a memory-cache
        // range whose key has left the cache.
        if (const auto* cached = keyCache.Find(range.objectId))
        {
            request.key = cached->second;
            return request;
        }
        Log(LogLevel::Warning, "Fetch-only for ", range.objectId, ", no crypto key found in cache");
    }
    // Without a key the read cannot decrypt: it only fills the data cache below.
    request.flags |= GetRequest::FETCH_ONLY;
    return request;
}

} // namespace BlockStore
