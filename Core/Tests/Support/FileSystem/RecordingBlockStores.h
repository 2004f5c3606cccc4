#pragma once

// Recording stand-ins for the block stores the file-system actor calls by name: the local block
// cache ("DataCache") and the log store ("LogStore"). Each writes "<name>.<operation>" to the
// shared log with the priority it serves the call at. Their invalidation waits behave as the real
// stores': a call served at a priority other than 0 sends itself to its own actor at 0 and answers
// when that call is served, so it answers only after what was queued before it at 0.
//
// RecordingBlockStage is no stand-in: a stage put into the block-store chain that records every
// request and passes it on, unchanged, to the store below it.

#include "Actors/CallableActor.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "BlockStore/LogStore/LogStoreControl.h"
#include "FileSystem/Client/BlockStoreLayers.h"
#include "Metadata/FileMetadataOperation.h"
#include "Support/FileSystem/CallLog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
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
    bool HoldTruncationUntilStored(const FileId& id,
                                   const FileMetadataOperation& operation) override;

    void Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted) override;
    void InjectDependencyActors(ActorRefWeak upstream) override;
    void AwaitInvalidations() override;
    void AwaitFileInvalidations(const VecINodeIds& fileIds) override;

    // What GetCacheInfo answers.
    BlockStore::CacheInfo cacheInfo;
    // What GetDirtyObjects answers.
    std::unordered_set<FileId> dirtyObjects;
    // The enabled handlers registered now, each once.
    std::vector<EnabledHandler> enabledHandlers;
    // Whether HoldTruncationUntilStored holds (answers true), and what it was given.
    bool holdsTruncations = false;
    std::vector<std::pair<FileId, FileMetadataOperation>> heldTruncations;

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

class ActorSystem;

// Passes every block-store call to the store below at the priority it was served at, and answers
// with what that store answers; a Get is recorded before it is passed on. The invalidation calls
// of the cache above (its registration among them) go through as well. Runs on the test thread's
// actor system: read `requests` inside the actor (ActorsTest::RunInActor).
class RecordingBlockStage
    : public CallableActor<BlockStore::BlockStoreBase, BlockStore::BlockStoreInvalidate>
{
public:
    // One call as it passed.
    struct Request
    {
        // "Get", "Put", "Truncate", "Delete", "FlushAll" or "Flush".
        std::string operation;
        MessagePriority priority = 0;
        ExtendedObjectId id;
        // Get: the blocks and flags asked for.
        BlockInterval blocks;
        std::uint32_t flags = 0;
    };

    explicit RecordingBlockStage(ActorRef below);

    // Creates the stage, named `name`, between `position` and the nearest store below it in the
    // table, and puts it into that store's slot: what is created at `position` afterwards is
    // wired over the stage. Throws InvalidArgumentException when nothing lies below `position`.
    static ActorRef InsertBelow(ActorSystem& system, BlockStoreLayers& layers,
                                BlockStoreLayer position, const std::string& name);

    std::vector<BlockStore::Block> Get(BlockStore::GetRequest* request) override;
    void Put(BlockStore::PutRequest* request) override;
    void Truncate(BlockStore::TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    void Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted) override;
    void InjectDependencyActors(ActorRefWeak upstream) override;
    void AwaitInvalidations() override;
    void AwaitFileInvalidations(const VecINodeIds& fileIds) override;

    const ActorRef& GetBelow() const { return below; }

    std::vector<Request> requests;

private:
    void Record(const std::string& operation, const ExtendedObjectId& id);

    ActorRef below;
};
