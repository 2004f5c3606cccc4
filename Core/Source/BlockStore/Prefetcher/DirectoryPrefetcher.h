#pragma once

#include "BlockStore/Prefetcher/PrefetchTracker.h"
#include "BlockStore/Prefetcher/Prefetcher.h"
#include "BlockStore/Prefetcher/PrefetcherConfig.h"
#include "Common/Log/Logger.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BlockStore {

// Prefetches the beginning of the other files of a directory once clients have started reading
// several of its files, as when every file of a folder is opened in turn. It counts the distinct
// files read recently; from a threshold on it hands out one-block ranges of the files not read
// yet, in listing order, up to a number of files that grows with the files read. Its ranges all go
// to the local data cache.
//
// Create it with std::make_shared: the callbacks it returns hold it. Lives inside the file-store
// actor; no locking.
class DirectoryPrefetcher : public std::enable_shared_from_this<DirectoryPrefetcher>,
                            public Prefetcher,
                            public Logger
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // For the directory whose files (null: none known) the directory provider listed. `clock`
    // is the steady clock unless given (the manager passes its own).
    DirectoryPrefetcher(const ExtendedObjectId& directoryId, const PrefetcherConfig& config,
                        std::shared_ptr<std::vector<FileId>> files, Clock clock = {});

    // Takes every read whose context names this directory.
    GetFinishedCallback OnGet(const GetRequest& request, const IoPrefetchContext& context) override;
    PutFinishedCallback OnPut(const PutRequest&) override { return {}; }
    // At most `count` one-block ranges; none before enough files were read.
    std::vector<PrefetchRange> GetNextPrefetchIos(std::uint32_t count) override;
    // Marks a known file deleted; an unknown one stays unknown.
    void OnDelete(const FileId& fileId) override;
    void OnTruncate(const FileId&, std::uint32_t) override {}
    void OnPrefetchFinished(const PrefetchRange& range, const PrefetchOutcome& outcome) override;
    void SetPrefetchHorizon(const std::uint64_t&) override {}
    std::uint32_t GetStreamCount() override { return 1; }
    // The sum over every file it knows.
    PrefetcherStats GetStats() override;
    // The blocks of the read inside prefetch ranges of its file that finished.
    std::uint64_t GetHits(const GetRequest& request, const IoPrefetchContext& context) override;
    const std::string& GetName() override { return name; }
    void Reset() override {}
    bool IsActive() override { return true; }

    std::uint32_t GetFilesAccessed() const { return filesAccessed; }
    std::uint32_t GetMaxPrefetch() const { return maxPrefetch; }
    std::uint32_t GetPrefetchedObjects() const { return prefetchedObjects; }
    // Whether the file has a state (it was read, prefetched or finished a prefetch).
    bool Knows(const FileId& fileId) const { return files.contains(fileId); }

private:
    struct DirectoryFileState
    {
        std::uint32_t nextBlock = 0;
        // The prefetch ranges of the file that finished, [start, end).
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        // When a client last read the file; none when it was not read or was forgotten.
        std::optional<std::chrono::steady_clock::time_point> lastAccess;
        bool deleted = false;
        PrefetchTracker tracker;
    };

    DirectoryFileState& GetFileState(const FileId& fileId);
    void ForgetIdleFiles(std::chrono::steady_clock::time_point now);

    ExtendedObjectId directoryId;
    std::string name;
    PrefetcherConfig config;
    Clock clock;
    std::map<FileId, DirectoryFileState> files;
    std::deque<FileId> queue;
    std::uint32_t filesAccessed = 0;
    std::uint32_t prefetchedObjects = 0;
    std::chrono::steady_clock::time_point created;
    std::uint32_t maxPrefetch = 0;
    std::uint32_t blocksPerFile = 0;
};

} // namespace BlockStore
