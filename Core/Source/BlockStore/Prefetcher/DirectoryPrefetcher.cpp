/*
 * Counts the directory's recently read files and hands out the leading blocks of its unread ones.
 * OnGet records the read and recomputes how many files may be prefetched; GetNextPrefetchIos drops
 * idle files from the count, then works through the listing queue from the front. Finished ranges
 * come back through OnPrefetchFinished and feed GetHits and the statistics. All of these meet in
 * the per-file states, which are created on first use and not erased.
 */
#include "BlockStore/Prefetcher/DirectoryPrefetcher.h"

#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Prefetcher/ObjectPrefetcher.h"
#include "Common/Profile/ProfileScope.h"

#include <algorithm>

namespace BlockStore {

// The parameter `clock` hides the member and has been moved from by the time `created` is set,
// hence this->clock. This relies on `clock` being declared before `created` in the class.
DirectoryPrefetcher::DirectoryPrefetcher(const ExtendedObjectId& directoryId,
                                         const PrefetcherConfig& config,
                                         std::shared_ptr<std::vector<FileId>> listed, Clock clock)
    : Logger("DirectoryPrefetcher")
    , directoryId(directoryId)
    , name("DirectoryPrefetcher(" + directoryId.ToString() + ")")
    , config(config)
    , clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now))
    , created(this->clock())
    , blocksPerFile(
          BlocksForBytes(config.dirPrefetchBytesPerFile, BlockBufferPool::Instance().GetDataSize()))
{
    // The ids are copied, so consuming the queue leaves the shared listing untouched.
    if (listed)
    {
        queue.assign(listed->begin(), listed->end());
    }
}

// Creates the state on first lookup, with a tracker over the blocks [0, blocksPerFile). The
// reference stays valid while other files are added, since a std::map does not move its elements.
DirectoryPrefetcher::DirectoryFileState& DirectoryPrefetcher::GetFileState(const FileId& fileId)
{
    auto [position, inserted] = files.try_emplace(fileId);
    if (inserted)
    {
        position->second.tracker = PrefetchTracker(0, blocksPerFile);
    }
    return position->second;
}

Prefetcher::GetFinishedCallback DirectoryPrefetcher::OnGet(const GetRequest& request,
                                                           const IoPrefetchContext& context)
{
    PROFILE_FUNCTION();
    if (context.directoryId.IsNil() || context.directoryId != directoryId)
    {
        return {};
    }
    Log(LogLevel::Trace, "IO ", "| objectId=", request.id.fileId, ", directoryId=", directoryId,
        ", ioStart=", request.blocks.first, ", ioLimit=", request.blocks.end);
    auto& state = GetFileState(request.id.fileId);
    // lastAccess is set exactly while the file is counted in filesAccessed, so repeated reads
    // count once and a forgotten file counts again.
    if (!state.lastAccess)
    {
        filesAccessed += 1;
    }
    state.lastAccess = clock();

    // With a threshold of 3, a ramp step of 0.25 and 40 files at most, the fifth file gives beyond
    // 2, ramp 0.75 and a limit of 2 + 30 = 32. From then on the ramp soon stays at 1 and each
    // further file adds one.
    const std::uint32_t beyond =
        filesAccessed > config.dirAccessThreshold ? filesAccessed - config.dirAccessThreshold : 0;
    const double ramp = std::min(1.0, (beyond + 1.0) * config.dirRampStep);
    maxPrefetch = beyond + static_cast<std::uint32_t>(ramp * config.dirMaxPrefetchFiles);

    return
        [self = shared_from_this()](const GetRequest& finished, const std::vector<Block>& blocks) {
            self->GetFileState(finished.id.fileId).tracker.OnClientRead(finished, blocks);
        };
}

// Lowers only the access count; maxPrefetch keeps its value until the next read. A forgotten file
// that is still queued may be prefetched again.
void DirectoryPrefetcher::ForgetIdleFiles(std::chrono::steady_clock::time_point now)
{
    const std::chrono::milliseconds inactivity(config.inactivityMs);
    // No access can be older than the prefetcher itself, so until then the walk over the files
    // would find nothing.
    if (now - created <= inactivity)
    {
        return;
    }
    for (auto& [fileId, state] : files)
    {
        if (state.lastAccess && now - *state.lastAccess > inactivity)
        {
            filesAccessed -= 1;
            state.lastAccess.reset();
        }
    }
}

std::vector<PrefetchRange> DirectoryPrefetcher::GetNextPrefetchIos(std::uint32_t count)
{
    PROFILE_FUNCTION();
    ForgetIdleFiles(clock());
    if (filesAccessed < config.dirAccessThreshold || prefetchedObjects >= maxPrefetch)
    {
        Log(LogLevel::Trace, "GetNextPrefetchIos skip | directoryId=", directoryId,
            ", filesAccessed=", filesAccessed, ", prefetchedObjects=", prefetchedObjects);
        return {};
    }
    Log(LogLevel::Trace, "GetNextPrefetchIos | directoryId=", directoryId,
        ", filesAccessed=", filesAccessed, ", filesToPrefetch=", queue.size(),
        ", maxPrefetch=", maxPrefetch, ", prefetchedObjects=", prefetchedObjects);

    std::vector<PrefetchRange> ranges;
    // Without this a request for nothing would hand out every remaining file at once.
    if (count == 0)
    {
        return ranges;
    }
    while (!queue.empty() && prefetchedObjects < maxPrefetch)
    {
        const FileId fileId = queue.front();
        auto& state = GetFileState(fileId);
        // Read and deleted files leave the queue for good; they use up none of the limit.
        if (state.deleted || state.lastAccess)
        {
            queue.pop_front();
            continue;
        }
        // Counted when the first block is handed out, so a file spread over several calls counts
        // once.
        if (state.nextBlock == 0)
        {
            prefetchedObjects += 1;
        }
        while (state.nextBlock < blocksPerFile)
        {
            ranges.push_back(PrefetchRange{ExtendedObjectId(fileId, directoryId.snapshotId),
                                           state.nextBlock, state.nextBlock + 1,
                                           PrefetchRange::DataCache, 0});
            state.nextBlock += 1;
            // The unfinished file stays at the front and nextBlock marks where to resume. With 4
            // blocks per file and count 3, one call gives blocks 0 to 2 and the next, if the limit
            // allows, starts with block 3.
            if (ranges.size() == count)
            {
                return ranges;
            }
        }
        queue.pop_front();
    }
    return ranges;
}

// The queue is not searched; GetNextPrefetchIos discards the file when it reaches it.
void DirectoryPrefetcher::OnDelete(const FileId& fileId)
{
    if (auto position = files.find(fileId); position != files.end())
    {
        position->second.deleted = true;
    }
}

void DirectoryPrefetcher::OnPrefetchFinished(const PrefetchRange& range,
                                             const PrefetchOutcome& outcome)
{
    PROFILE_FUNCTION();
    auto& state = GetFileState(range.objectId.fileId);
    state.ranges.emplace_back(range.start, range.limit);
    state.tracker.OnPrefetchDone(range, outcome);
}

std::uint64_t DirectoryPrefetcher::GetHits(const GetRequest& request,
                                           const IoPrefetchContext& context)
{
    if (context.directoryId != directoryId)
    {
        return 0;
    }
    std::uint64_t hits = 0;
    for (const auto& [start, end] : GetFileState(request.id.fileId).ranges)
    {
        // Overlap of two half-open ranges: [2, 3) against a read of [0, 8) gives 1. The test below
        // keeps the unsigned difference from wrapping when they are disjoint.
        const std::uint32_t lo = std::max(start, request.blocks.first);
        const std::uint32_t hi = std::min(end, request.blocks.end);
        hits += hi > lo ? hi - lo : 0;
    }
    return hits;
}

PrefetcherStats DirectoryPrefetcher::GetStats()
{
    PrefetcherStats stats;
    for (const auto& [fileId, state] : files)
    {
        stats += state.tracker.GetStats();
    }
    return stats;
}

} // namespace BlockStore
