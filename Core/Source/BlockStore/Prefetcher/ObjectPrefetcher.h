#pragma once

#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Prefetcher/PrefetchTracker.h"
#include "BlockStore/Prefetcher/Prefetcher.h"
#include "BlockStore/Prefetcher/PrefetcherConfig.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace BlockStore {

// Follows one sequential stream of client reads inside one object (a file, or a file of one
// snapshot) and proposes the blocks ahead of it, one range at a time. Kind DataCache fetches them
// into the local data cache, starting a memory-cache horizon ahead of the reads; kind MemCache
// reads them into the memory cache right behind the reads. A read that does not continue the
// stream is declined (the manager starts another prefetcher for it); a client read that misses
// inside the prefetched interval shows the stream is not followed, and the prefetcher retires it
// and stops serving.
//
// Create it with std::make_shared: the callbacks it returns hold it. Lives inside the file-store
// actor; no locking.
class ObjectPrefetcher : public std::enable_shared_from_this<ObjectPrefetcher>,
                         public Prefetcher,
                         public Logger
{
public:
    // lastBlock while the object's size is unknown: nothing bounds the proposals.
    static constexpr std::uint32_t NoLastBlock = 0xFFFFFFFDu;

    // For the stream starting with `request` (which is then offered through OnGet as every
    // other read); `kind` is PrefetchRange::DataCache or PrefetchRange::MemCache. Takes the
    // block size the filespace publishes now.
    ObjectPrefetcher(const PrefetcherConfig& config, const GetRequest& request, std::uint8_t kind);

    GetFinishedCallback OnGet(const GetRequest& request, const IoPrefetchContext& context) override;
    PutFinishedCallback OnPut(const PutRequest& request) override;
    std::vector<PrefetchRange> GetNextPrefetchIos(std::uint32_t count) override;
    void OnDelete(const FileId& fileId) override;
    void OnTruncate(const FileId& fileId, std::uint32_t blockBound) override;
    void OnPrefetchFinished(const PrefetchRange& range, const PrefetchOutcome& outcome) override;
    // Ignored by the memory-cache kind, whose horizon is fixed.
    void SetPrefetchHorizon(const std::uint64_t& bytes) override;
    std::uint32_t GetStreamCount() override { return 1; }
    // The current stream's counts plus those of every retired stream, each once.
    PrefetcherStats GetStats() override;
    std::uint64_t GetHits(const GetRequest& request, const IoPrefetchContext& context) override;
    const std::string& GetName() override { return name; }
    void Reset() override;
    bool IsActive() override { return active; }

    // Whether every block of the range is being fetched by this prefetcher now; true for an
    // empty range of this object, false for any range of another object.
    bool IsRangeInFlight(const PrefetchRange& range) const;

    std::uint8_t GetKind() const { return kind; }
    const ExtendedObjectId& GetObjectId() const { return objectId; }
    std::uint32_t GetMaxPrefetchBlockHorizon() const { return maxPrefetchBlockHorizon; }
    std::uint32_t GetLastBlock() const { return lastBlock; }

private:
    // The sequential stream: its window [windowStart, windowEnd), how sequential it looks (seq,
    // 0 to 1) and which prefetched blocks were read (tracker, based at the window start).
    struct PrefetchStream
    {
        PrefetchStream() = default;
        PrefetchStream(std::uint32_t ioStart, std::uint32_t ioLimit, std::uint32_t sequentialSteps,
                       std::uint32_t offset);

        std::uint32_t lastRequestedBlock = 0;
        std::uint32_t nextPrefetchBlock = 0;
        std::uint32_t windowStart = 0;
        std::uint32_t windowEnd = 0;
        double seq = 0;
        std::uint32_t sequentialSteps = 0;
        // How far (in blocks) the stream works ahead of the reads.
        std::uint32_t offset = 0;
        std::uint32_t ioCount = 0;
        PrefetchTracker tracker;
    };

    void AddIo(std::uint32_t ioStart, std::uint32_t ioEnd);
    std::uint32_t PrefetchLimit() const;
    // The next range of at most `count` blocks; empty when there is none.
    BlockInterval GetNextPrefetchRange(std::uint32_t count);
    void OnPrefetchIssued(const BlockInterval& range);
    // True when the read missed inside the prefetched interval with none of its blocks on the
    // way: the stream is then retired.
    bool CheckPrefetchMiss(const GetRequest& request, const BlockInterval& prefetched);
    void OnClientReadFinished(const GetRequest& request, const std::vector<Block>& blocks,
                              const BlockInterval& prefetched);
    void RaiseLastBlock(std::int32_t lastIndex);

    PrefetcherConfig config;
    std::uint8_t kind;
    ExtendedObjectId objectId;
    std::string name;
    std::uint32_t lastBlock = NoLastBlock;
    std::uint32_t maxPrefetchBlockHorizon = 0;
    std::uint32_t prefetchedUpTo = 0;
    std::set<std::uint32_t> inFlightBlocks;
    PrefetchStream stream;
    PrefetcherStats retiredStats;
    bool active = true;
    std::uint64_t blockSize = 0;
    std::uint32_t clientReadsInFlight = 0;
};

// ceil(bytes / blockSize) blocks, computed in single precision as the horizons always were; 0
// while no block size is published, at most the largest block index.
std::uint32_t BlocksForBytes(std::uint64_t bytes, std::uint64_t blockSize);

} // namespace BlockStore
