#pragma once

// Recording stand-ins for the block stores the file-system actor calls by name: the local block
// cache ("DataCache") and the log store ("LogStore"). Each writes "<name>.<operation>" to the
// shared log with the priority it serves the call at. Their invalidation waits behave as the real
// stores': a call served at a priority other than 0 sends itself to its own actor at 0 and answers
// when that call is served, so it answers only after what was queued before it at 0.

#include "Actors/CallableActor.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "BlockStore/LogStore/LogStoreControl.h"
#include "Support/FileSystem/CallLog.h"

#include <memory>
#include <string>
#include <vector>

class RecordingDataCache
    : public CallableActor<BlockStore::CacheControl, BlockStore::BlockStoreInvalidate>
{
public:
    explicit RecordingDataCache(std::shared_ptr<CallLog> log, std::string name = "DataCache");

    void Initialize(std::shared_ptr<ActorRefBase> fileStore,
                    std::weak_ptr<ActorRefBase> observer) override;
    BlockStore::CacheInfo GetCacheInfo() override;
    BlockStore::CachePerformance GetCachePerformance() override;
    void EnableCache(CacheResetPolicy policy) override;
    void DisableCache(FlushPolicy policy) override;
    void ForceFlushAll() override;
    void ResizeToConfiguredSize() override;
    void DropCache() override;
    BlockStore::PruneResult PruneCache() override;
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

    void Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted) override;
    void InjectDependencyActors(ActorRefWeak upstream) override;
    void AwaitInvalidations() override;
    void AwaitFileInvalidations(const VecINodeIds& fileIds) override;

    // What GetCacheInfo answers.
    BlockStore::CacheInfo cacheInfo;
    // The enabled handlers registered now, each once.
    std::vector<EnabledHandler> enabledHandlers;

private:
    void Record(const std::string& operation);

    std::shared_ptr<CallLog> log;
    std::string name;
};

class RecordingLogStore
    : public CallableActor<BlockStore::BlockStoreInvalidate, BlockStore::LogStoreControl>
{
public:
    explicit RecordingLogStore(std::shared_ptr<CallLog> log, std::string name = "LogStore");

    void Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted) override;
    void InjectDependencyActors(ActorRefWeak upstream) override;
    void AwaitInvalidations() override;
    void AwaitFileInvalidations(const VecINodeIds& fileIds) override;

    BlockStore::LogStorePerformance GetPerformance() override;
    void FlushIOStats() override;

private:
    void Record(const std::string& operation);

    std::shared_ptr<CallLog> log;
    std::string name;
};
