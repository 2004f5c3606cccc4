#pragma once

#include "Actors/ActorEventHandler.h"
#include "Actors/ActorRef.h"
#include "Actors/Barrier.h"
#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheFactory.h"
#include "BlockStore/Cache/CacheOperationGuard.h"
#include "BlockStore/Cache/Interfaces/CacheCollaborators.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Cache/Interfaces/CacheInternal.h"
#include "BlockStore/Cache/Interfaces/CacheObserver.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Cache/Interfaces/MetadataCleanup.h"
#include "BlockStore/Cache/PeriodicCallHelper.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class EventTracer;

namespace BlockStore {

// The local data cache as an actor ("DataCache", also its settings section): the stage of the
// block-store chain between encryption and the log store. While its cache is enabled it serves
// the block operations through the cache and uploads written blocks later; while it is disabled
// (or could not be opened) it forwards them to the store below. It keeps blocks that another
// client changed from being served stale, and follows its settings, the object store's limits
// and the cache's location.
//
// The first eight bases are served to other actors by method calls; the others are called
// directly by the cache and its requests, which run on this actor.
class CacheAdapter : public CallableActor<BlockStoreBase, DeferredUpdateHelper,
                                          BlockStoreInvalidate, CacheInternal, CacheControl,
                                          MetadataCleanup, Config::Configurable, PeriodicCallBase>,
                     public CacheUpgradeHelper,
                     public FileNodeUpdater,
                     public CacheObserver,
                     public CacheResizeHelper,
                     public InvalidationScheduler
{
public:
    using LimitHandler = ActorEventHandler<CacheControl, unsigned int>;

    // `scheduler` may be empty (no limit events then); `overrides` replace the settings of the
    // same name at start; `requireCacheDirExists`: Initialize fails when the cache directory of a
    // configured location is missing.
    CacheAdapter(ActorRef downstream, ActorRef scheduler, ActorRef configManager,
                 std::vector<Config::Setting> overrides, std::unique_ptr<CacheFactory> factory,
                 CacheResetPolicy resetPolicy, bool requireCacheDirExists);
    ~CacheAdapter() override;

    // ---- BlockStoreBase ----
    void Put(PutRequest* request) override;
    std::vector<Block> Get(GetRequest* request) override;
    void Truncate(TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    // ---- actor hooks ----
    void OnStart() override;
    // The stop hook: disables the cache, detaches from the store below, then stops the children.
    void StopChildren() override;
    // The stop closes the cache, whose file work answers through messages; block operations
    // arriving meanwhile meet the closed guard.
    bool ReceivesWhileStopping() const override { return true; }

    // ---- CacheControl ----
    void Initialize(std::shared_ptr<ActorRefBase> fileStore,
                    std::weak_ptr<ActorRefBase> observer) override;
    CacheInfo GetCacheInfo() override;
    CachePerformance GetCachePerformance() override;
    void EnableCache(CacheResetPolicy policy) override;
    void DisableCache(FlushPolicy policy) override;
    void ForceFlushAll() override;
    void ResizeToConfiguredSize() override;
    void DropCache() override;
    PruneResult PruneCache() override;
    void SetBackendPutLimit(unsigned int limit) override;
    void SetBackendGetLimit(unsigned int limit) override;
    void EnableBackendWrites() override;
    void DisableBackendWrites() override;
    void AddEnabledHandler(EnabledHandler handler) override;
    void RemoveEnabledHandler(EnabledHandler handler) override;
    std::unordered_set<FileId> GetDirtyObjects() override;
    void Unpin(const FileId& id) override;
    void UnpinAll() override;
    void ScheduleRepinAll() override;
    std::uint64_t GetPinnedPages(const ExtendedObjectId& id) override;
    bool HoldTruncationUntilStored(const FileId& id,
                                   const FileMetadataOperation& operation) override;

    // ---- DeferredUpdateHelper ----
    void ScheduleDeferredUpdate(std::uint64_t delayMilliseconds,
                                std::shared_ptr<CacheUpdater> updater) override;
    void RunDeferredUpdate(std::shared_ptr<CacheUpdater> updater) override;

    // ---- BlockStoreInvalidate ----
    void Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted) override;
    // Not served: always NotImplementedException "This operation is not implemented.".
    void InjectDependencyActors(ActorRefWeak upstream) override;
    void AwaitInvalidations() override;
    void AwaitFileInvalidations(const VecINodeIds& fileIds) override;

    // ---- Config::Configurable ----
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // ---- CacheObserver: passed on to the observer, dropped without one ----
    void OnFileDirty(const FileId& id) override;
    void OnFileClean(const FileId& id) override;
    void OnFileUnpinned(const FileId& id) override;
    void OnAllUnpinned() override;

    // ---- InvalidationScheduler ----
    void ScheduleInvalidationProcessing(std::uint64_t delayMilliseconds) override;

    // ---- CacheInternal ----
    std::list<BlockInterval> GetInvalidationIntervals(const INodeId& id) override;
    void ProcessInvalidations() override;

    // Loads the "DataCache" section from the configuration manager and applies it (the start).
    virtual void RegisterSettings();

    // ---- PeriodicCallBase ----
    void PeriodicCall() override;

    // ---- CacheUpgradeHelper ----
    void UpgradeCacheSize(CacheVersion version, std::uint64_t sizeBytes) override;

    // ---- FileNodeUpdater ----
    void ClearLocalMetadata() override;
    void UpdateLocalMetadata(const FileId& id, const FileMetadataOperation& operation) override;
    void UpdateGlobalMetadata(const FileId& id, const FileMetadataOperation& operation) override;

    // ---- CacheResizeHelper ----
    void ScheduleResize(std::uint64_t delayMilliseconds) override;
    void NotifyUnpinned(bool pinnedPagesGivenUp) override;
    bool CanExpand(std::uint64_t initializedPages, std::uint64_t filePages,
                   std::uint64_t* newPageCount) override;
    std::uint64_t GetConfiguredSize() override;
    bool GetDiskSpace(std::uint64_t* available, std::uint64_t* total) override;

    // ---- MetadataCleanup ----
    void CleanupMetadata(const FileId& id, const FileMetadataOperation& operation) const override;

    // Whether the cache exists, is open and serves block operations.
    bool IsServing() const;

protected:
    // Sends a call of one of the adapter's own operations to itself without waiting for it, at
    // the priority; the reply and any error are dropped.
    template <typename Method, typename... Args>
    void SendToSelf(MessagePriority priority, Method method, Args&&... args)
    {
        CallMethodAsync(*this, priority, GetSelf().lock(), method, std::forward<Args>(args)...);
    }
    // The same after the delay in milliseconds, through the actor system's timer; a delay of 0
    // sends at once.
    template <typename Method, typename... Args>
    void SendToSelfAfter(std::uint64_t delayMilliseconds, MessagePriority priority, Method method,
                         Args&&... args)
    {
        if (delayMilliseconds < 1)
        {
            SendToSelf(priority, method, std::forward<Args>(args)...);
            return;
        }
        const ActorRef self = GetSelf().lock();
        auto query = MakeCallQuery(priority, self, method, std::forward<Args>(args)...);
        SendDelayed(static_cast<std::int64_t>(delayMilliseconds), self, std::move(query));
    }

    // The references and the state every operation shares.
    ActorRef configManager;
    ActorRef downstream;
    ActorRef scheduler;
    std::vector<Config::Setting> overrides;
    std::unique_ptr<CacheFactory> factory;
    std::shared_ptr<Cache> cache;
    EventHandlers<bool> enabledHandlers;
    bool enabled = false;
    CacheResetPolicy resetPolicy;
    bool requireCacheDirExists;
    ActorRef fileStore;
    ActorRefWeak observer;
    std::unique_ptr<CacheGuard> guard;
    std::shared_ptr<LimitHandler> putLimitHandler;
    std::shared_ptr<LimitHandler> getLimitHandler;
    CacheSettings settings;
    std::string locationStatusMessage;
    std::string locationStatusIdentifier;
    bool resizeScheduled = false;
    bool invalidationProcessingScheduled = false;
    // The invalidations in flight hold its tickets.
    std::unique_ptr<Barrier> invalidationBarrier;
    EventTracer* tracer = nullptr;
    // Exists while the cache is enabled with a non-zero index flush interval.
    std::unique_ptr<PeriodicCallHelper> periodicIndexFlush;

    // ---- block operations ----
    // The reads of one file that are inside the cache now, and the invalidations of the file
    // received since the first of them began.
    struct ReadTableEntry
    {
        std::uint32_t reads = 0;
        std::uint32_t invalidations = 0;
    };
    std::unordered_map<FileId, ReadTableEntry> readTable;
    // Counts an invalidation of the file against the reads in progress, so that a read that
    // loaded blocks meanwhile leaves the file to be invalidated again.
    void CountInvalidationForReads(const FileId& id);
    // Ends one read of the file that began when `startCount` invalidations were counted.
    void CompleteRead(const FileId& id, std::uint32_t startCount, bool clean);
    // FlushAll and ForceFlushAll.
    void DoFlushAll(bool force);

    // ---- invalidations ----

    // ---- sizing and control ----
    // Applies settings of the "DataCache" section, in list order, to the settings record (also
    // at start).
    // Throws InvalidArgumentException naming the setting, and changes nothing, when a value
    // cannot be read as its setting's kind.
    void ApplySettings(const Config::SettingList& list);
    // Takes the size in bytes (at least four pages) and has a serving cache resized to it.
    void ApplySize(std::uint64_t bytes);
    // The enable's log lines about the sizes and the disk space.
    void LogCacheSizes();

    // ---- lifecycle ----
    // Subscribes to the scheduler's put- and get-limit events, and unsubscribes; only while the
    // scheduler runs. Called outside the enable's exclusive section.
    void RegisterLimitHandlers();
    void UnregisterLimitHandlers();
    // Tells every enabled-state handler, in order.
    void NotifyEnabledHandlers(bool state);
    // Sends a CacheObserver notification to the observer when it is still there.
    template <typename Operation, typename... Args>
    void ForwardToObserver(Operation operation, const Args&... args);
    void HandleCacheLocation();
    bool CheckLocation(const std::string& location);
    void ResetLocationSettings();
    bool IsRelocationPending() const;
    void CreateCache();
    bool OpenCache(bool reset);
    // Recycles the cache that failed to open and opens the new one; false when that fails too.
    bool RecycleCache(bool reset);
    // Moves the cache when the location asks for it; false when the cache cannot be opened
    // afterwards.
    bool HandleCacheRelocation();
    void MoveCache(const std::string& location);
    void SetLocationEffective(const std::string& location);
    bool IsSchedulerRunning() const;
    // Whether an enable or disable runs or waits now.
    bool IsReconfiguring();
    bool PrepareNewLocation(const std::string& directory);
    void UpdateCacheIdSetting();
    void SetLocationStatus(const std::string& identifier, const std::string& message);
    CacheCollaborators GetCollaborators();
};

} // namespace BlockStore
