#pragma once

// The actor "Preloader" of one linked filespace: it owns every preloader (simulation, pin,
// unpin, pre-hydration), decides which ones a new preload supersedes or must wait for, builds
// them, and serves them as their PreloadController: every block fetch, cache unpin and metadata
// range IO goes out through it, within a budget of IOs in flight, one IO per preloader per turn,
// and with a retrying mode while the cache or the object store cannot serve pins.
//
// One actor: its operations never run in parallel, but most suspend, and two actor mutexes keep
// the suspended ones apart: the list mutex (insertions, restarts, StopAllPreloads, removals) and
// the issue mutex (IO passes). The list mutex is never taken while the issue mutex is held.

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/Mutex.h"
#include "Actors/RemoveLock.h"
#include "Common/Time/TimeProvider.h"
#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/PreloadManagerBase.h"
#include "FileSystem/Preloader/Preloader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NodeKvHelper;

class PreloadManager : public CallableActor<PreloadManagerBase, PreloadManagerInternal>,
                       public PreloadController
{
public:
    static constexpr std::uint32_t IoLimit = 64;
    static constexpr std::uint64_t PreHydrationRetryTimeoutSeconds = 900;
    static constexpr std::int64_t FinishedRetentionSeconds = 60;
    static constexpr std::int64_t RetryDelayMs = 1000;
    static constexpr MessagePriority PreloadPriority = PreloadMessagePriority;

    // Takes the references of the file-system actor (FileSystem, FileSystemControl,
    // FileSystemExtended and FileSystemInternal), the block cache (BlockStoreBase and
    // CacheControl) and the metadata store (MetaStoreCacheControl); `clock` times the retrying
    // mode (the steady clock when null). Throws as NodeKvHelper::Create while the filespace
    // version is unknown.
    PreloadManager(ActorRef fileSystem, ActorRef blockCache, ActorRef metaStore,
                   std::unique_ptr<TimeProvider> clock = nullptr);
    ~PreloadManager() override;

    // PreloadManagerBase
    void StartPreload(const FileId& id, PreloadType type) override;
    void RestartParentPreloads(const FileId& id) override;
    void RestartRelatedPreloaders(const FileId& id) override;
    void RestartAllRunningPreloads() override;
    void StopPreload(const FileId& id) override;
    void StopAllPreloads() override;
    void StopPreloadsInSubtree(const FileId& id) override;
    std::vector<PreloadEntryState>
    GetPreloadEntryStates(const std::vector<boost::filesystem::path>& paths) override;
    std::vector<PreloaderInfo> GetPreloaders(PreloadGroup group) const override;
    PreloadManagerPerformance GetPerformance() const override;
    void RemoveFinishedPreloaders() override;

    // Sets Stopping, stops every preload (unpins are let finish), waits for the IO passes still
    // running, then lets the children stop.
    void StopChildren() override;
    // IO completions must still arrive while the stop waits for the preloaders.
    bool ReceivesWhileStopping() const override { return true; }

    // PreloadController
    void UnpinAsync(const FileId& id, Callback onDone) override;
    void FetchAsync(std::shared_ptr<BlockStore::GetRequest> request, RequestCallback onDone,
                    RequestCallback onRetry) override;
    void OnPreloaderFinished(Preloader* preloader) override;
    void PinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                   const Callback& onFailure) override;
    void UnpinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                     const Callback& onFailure) override;

    // PreloadManagerInternal
    bool IsRetrying() const override;
    void IssueIos() override;
    void RemovePreloader(std::uint64_t serial) override;
    void RetryIssueIos() override;

protected:
    // One element of the list, always shared: IO completions hold it beyond its removal.
    struct PreloaderEntry
    {
        std::unique_ptr<Preloader> preloader;
        // Names the entry for the delayed removal; never reused.
        std::uint64_t serial = 0;
        bool retrying = false;
        // Microseconds of the clock when the entry entered retrying mode.
        std::uint64_t retryStart = 0;
        // Counts the entry's retrying periods: the current one while `retrying`.
        std::uint64_t retryPeriod = 0;
    };
    using EntryRef = std::shared_ptr<PreloaderEntry>;
    // The entry that issued an IO and the retrying period it was issued in (0: not retrying).
    // Only a probe, issued in the entry's current period, may end it: the IOs in flight when
    // an IO failed answer later, and their successes say nothing of the cache or store now.
    struct IoOrigin
    {
        EntryRef entry;
        std::uint64_t retryPeriod = 0;
    };

    // Builds the preloader the params' type names: a simulation over the root, or over the
    // root's listing when the root is the filespace root shown through the virtual tree of
    // shares; a metadata pin; a metadata unpin that passes over the filespace's other pinned
    // roots (asked of the file system); a pre-hydration. Throws AssertionFailedException
    // "Invalid preloader type." for an unknown type, and what the file-system calls throw.
    virtual std::unique_ptr<Preloader> CreatePreloader(const Preloader::Params& params) const;
    // The simulation of CreatePreloader; throws what the file-system calls throw.
    std::unique_ptr<Preloader> CreateSimPreloader(const Preloader::Params& params) const;
    // The filespace's pinned roots, asked of the file system at the preload priority.
    std::vector<FileId> AwaitGetPinnedRootIds() const;

    PreloadManagerState GetState() const { return state; }

private:
    // The root's entry, path and access key as params for a new preloader.
    Preloader::Params AwaitMakeParams(const FileId& id, PreloadType type);
    boost::filesystem::path AwaitGetEntryFullPath(const FileId& id);
    SecureString AwaitGetAccessData(const FileId& id);
    bool AwaitIsInSubtree(const FileId& ancestor, const FileId& id);
    // REQUIRES: the list mutex is held.
    Preloader* InsertPreloader(const Preloader::Params& params);
    EntryRef MakeEntry(std::unique_ptr<Preloader> preloader);
    // Calls `visit` for every unfinished non-simulation preloader in list order; a failure of
    // one visit is logged at error and the walk goes on.
    void ForEachActivePreloader(const std::function<void(const EntryRef&)>& visit);
    void FoldCounters(const Preloader& preloader);
    // REQUIRES: the list mutex is held.
    void RestartActivePreloaders(const std::function<bool(const Preloader&)>& predicate);
    void StopUnfinished(Preloader& preloader);
    EntryRef FindEntry(const Preloader* preloader) const;
    void SendIssueIos();

    // The IO passes (scheduling, regulation and retries).
    bool TryAwaitIssueIo(const EntryRef& entry);
    bool TryRegulateIo(const EntryRef& entry);
    void SwitchToRetryingState(const EntryRef& entry, const std::string& reason);
    void SwitchOffRetryingState(const EntryRef& entry);
    void HandleIoResult(PreloadIoResult result, const IoOrigin& origin);
    IoOrigin CurrentOrigin() const;
    bool ScheduleRetry();
    std::uint64_t NowMicroseconds() const;
    // Every IO completion: runs `handle` (the callbacks and the result's handling; a failure is
    // logged at error), then counts one IO less and runs the next pass, however `handle` ended.
    void CompleteIo(const std::function<void()>& handle);
    PreloadIoResult HandleRangeResult(FutureMessage& future, const Callback& onDone,
                                      const Callback& onFailure);
    PreloadIoResult HandleFetchResult(FutureMessage& future,
                                      const std::shared_ptr<BlockStore::GetRequest>& request,
                                      const RequestCallback& onDone, const RequestCallback& onRetry,
                                      PreloadType type);
    template <typename Send>
    void SendRangeIo(Send send, const Callback& onDone, const Callback& onFailure);
    // Handles the answer of a range IO that `origin` issued.
    void OnRangeIoAnswered(const FutureRef<void>& future, IoOrigin origin, const Callback& onDone,
                           const Callback& onFailure);
    // Ends a range IO of `origin` with its answer.
    void FinishRangeIo(FutureMessage& future, const IoOrigin& origin, const Callback& onDone,
                       const Callback& onFailure);
    // Fetches ranges[next] and the ranges after it one after the other, then pins them all; a
    // failed fetch ends the IO as a failed pin does.
    void FetchThenPinRanges(std::shared_ptr<const std::vector<TupleRange>> ranges, std::size_t next,
                            IoOrigin origin, Callback onDone, Callback onFailure);

    std::unique_ptr<TimeProvider> clock;
    ActorRef fileSystem;
    std::shared_ptr<ActorRef> fileSystemShared;
    // The key ranges of the metadata preloaders, which point at it: declared before the list, so
    // that it outlives every preloader.
    std::unique_ptr<NodeKvHelper> nodeKv;
    ActorRef blockCache;
    ActorRef metaStore;
    PreloadManagerPerformance performance;
    bool retryScheduled = false;
    std::uint64_t cursor = ~std::uint64_t{0};
    std::uint32_t issueDepth = 0;
    std::uint64_t nextSerial = 1;
    Mutex listMutex;
    Mutex issueMutex;
    RemoveLock removeLock;
    std::vector<EntryRef> preloaders;
    EntryRef currentEntry;
    PreloadManagerState state = PreloadManagerState::Normal;
};
