#pragma once

#include "BlockStore/Common/ExtendedObjectId.h"
#include "BlockStore/Prefetcher/DirectoryProvider.h"
#include "BlockStore/Prefetcher/Fetcher.h"
#include "BlockStore/Prefetcher/IoPrefetchContext.h"
#include "BlockStore/Prefetcher/Prefetcher.h"
#include "BlockStore/Prefetcher/PrefetcherConfig.h"
#include "BlockStore/Prefetcher/PrefetcherManagerBase.h"
#include "BlockStore/Prefetcher/PrefetcherStats.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Containers/LruCache.h"
#include "Common/Log/Logger.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace BlockStore {

// One prefetcher the manager drives, with the manager's own counts of it.
struct PrefetcherEntry
{
    PrefetcherType type = PrefetcherType::Object;
    std::shared_ptr<Prefetcher> prefetcher;
    // Its prefetch reads in flight.
    std::uint32_t outstanding = 0;
    // Client blocks offered to it, and those of them it had prefetched.
    std::uint64_t totalReads = 0;
    std::uint64_t totalHits = 0;
    std::chrono::steady_clock::time_point lastAccess;
};

// The read-ahead engine of a file store: follows the client's reads with a bounded set of
// prefetchers (one per sequential stream, one per directory being read), resolves each read's
// directory context through the DirectoryProvider, and turns what the prefetchers propose into
// prefetch reads sent back through the Fetcher, at most maxPrefetchRequests at once (overlap
// reads of the memory half aside).
//
// A plain object of the file-store actor: no locks. OnGet suspends while the directory context
// is resolved, so other messages of the actor (reads, completions) may run meanwhile. Prefetch
// completions arrive as messages of their own; one arriving after the manager is gone does
// nothing.
class PrefetcherManager : public PrefetcherManagerBase, public Logger
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Neither the fetcher nor the directory provider is owned; both outlive the manager. Reads
    // the block size from the block-buffer pool: the filespace's block size must be set.
    PrefetcherManager(Fetcher& fetcher, DirectoryProvider& directoryProvider,
                      const PrefetcherConfig& config);
    ~PrefetcherManager() override;

    PrefetcherManager(const PrefetcherManager&) = delete;
    PrefetcherManager& operator=(const PrefetcherManager&) = delete;

    // Reads flagged PREFETCH or NO_PREFETCH_FEED are ignored (empty callback). Context failures
    // never reach the caller.
    Prefetcher::GetFinishedCallback OnGet(const GetRequest& request) override;
    // The write callbacks of every active prefetcher, run in order; never empty.
    Prefetcher::PutFinishedCallback OnPut(const PutRequest& request) override;
    void OnDelete(const FileId& fileId) override;
    void OnTruncate(const FileId& fileId, std::uint32_t blockBound) override;
    // Disable drops every entry (their statistics are not kept); reads in flight still reach
    // their prefetchers when they complete.
    void Enable() override;
    void Disable() override;
    // Also sets the data-cache horizon: count × block size × horizonRampDivisor, at most 512 MiB.
    void SetMaxPrefetchRequests(std::uint32_t count) override;
    PrefetcherPerformance GetPerformance() override;

    // The manager's clock; tests substitute it.
    virtual TimePoint Now() const;

protected:
    // The prefetcher for a read no entry took, of that type; null when there is none (a
    // directory read without a known directory). Tests substitute it.
    virtual std::shared_ptr<Prefetcher> CreatePrefetcher(PrefetcherType type,
                                                         const GetRequest& request,
                                                         const IoPrefetchContext& context);

private:
    using Entry = std::shared_ptr<PrefetcherEntry>;

    IoPrefetchContext AwaitGetPrefetchContext(const ExtendedObjectId& objectId);
    Prefetcher::GetFinishedCallback NotifyPrefetchersOnGet(const GetRequest& request,
                                                           const IoPrefetchContext& context);
    Prefetcher::GetFinishedCallback NotifyPrefetcherOnGet(const GetRequest& request,
                                                          PrefetcherType type,
                                                          const IoPrefetchContext& context);
    Entry CreatePrefetcherEntry(PrefetcherType type, const GetRequest& request,
                                const IoPrefetchContext& context);
    void AddPrefetcherEntry(const Entry& entry);
    void UpdatePrefetcherStats(PrefetcherEntry& entry, const GetRequest& request,
                               const IoPrefetchContext& context);
    void DiscardInactivePrefetchers();
    // Takes the entry out of both lists and keeps its statistics in discardedTotals.
    void RetireEntry(const Entry& entry);
    void IssuePrefetchIos();
    // One pass over the issue queue; returns the reads issued.
    std::uint32_t IssuePass();
    // False when the read could not be queued.
    bool IssueIo(const Entry& entry, const PrefetchRange& range);
    void OnPrefetchDone(const Entry& entry, const PrefetchRange& range,
                        const PrefetchOutcome& outcome);
    void CountOutstanding(PrefetcherEntry& entry, const PrefetchRange& range, bool add);
    GetRequest MakePrefetchRequest(const PrefetchRange& range);
    std::uint32_t StreamCount() const;

    Fetcher& fetcher;
    DirectoryProvider& directoryProvider;
    PrefetcherConfig config;
    std::uint32_t maxPrefetchRequests;
    bool enabled = true;
    TimePoint lastDiscardCheck;
    std::list<Entry> issueQueue;
    std::list<Entry> activeEntries;
    std::uint32_t activeCount = 0;
    PrefetcherStats discardedTotals;
    PrefetcherPerformance counters;
    LruCache<ExtendedObjectId, ExtendedObjectId> parentCache;
    LruCache<ExtendedObjectId, std::shared_ptr<std::vector<FileId>>> dirFilesCache;
    LruCache<ExtendedObjectId, SecureString> keyCache;
    std::uint64_t blockSize;
    // Issuing is not re-entered: a completion that runs while a pass is under way (a fetcher
    // that answers at once) asks for another pass instead.
    bool issuing = false;
    bool issueAgain = false;
    // Completions hold it weakly: a read that completes after the manager is gone (the stage
    // was destroyed at the stop) finds it expired.
    std::shared_ptr<PrefetcherManager*> self;
};

} // namespace BlockStore
