#pragma once

#include "Actors/ActorRef.h"
#include "Actors/Mutex.h"
#include "Metadata/FileNodeManager.h"

#include <memory>
#include <unordered_map>

class Actor;

// The file node manager that the file store keeps: it runs every operation of the real manager
// that reads or writes the store under one actor mutex of the owning actor, so that two
// operations suspended on the store cannot interleave, and lets the pure cache operations through
// without it. An invalidation that arrives while an operation on the same file is under way wins:
// the record set that operation read before it is not left in the cache. (The operation itself
// still commits what it computed from that set.)
//
// Used only from the fibers of the owning actor.
class SyncFileNodeManager : public FileNodeManagerExtended
{
public:
    // Takes the real manager; the mutex is bound to `owner`. The metadata store's reference is
    // kept for the wrapper's lifetime.
    SyncFileNodeManager(ActorRef metaStore, Actor* owner, std::unique_ptr<FileNodeManager> manager);
    ~SyncFileNodeManager() override;

    SyncFileNodeManager(const SyncFileNodeManager&) = delete;
    SyncFileNodeManager& operator=(const SyncFileNodeManager&) = delete;

    // A cache hit answers without the mutex.
    bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) override;
    void Create(const FileId& id) override;
    void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch) override;
    void Delete(const FileId& id) override;
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer) override;
    // Without the mutex.
    void InvalidateCache(const VecINodeIds& ids) override;
    // Refuses a truncation before taking the mutex.
    void UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    void UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    void TruncateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    // A day the cached record has already answers without the mutex.
    bool RecordAccessDay(const INodeId& id, const TieringData& access) override;
    void ClearLocalMetadata() override;
    // Without the mutex.
    bool IsCached(const INodeId& id) override;
    // The cache lookup runs without the mutex; a miss loads under it.
    std::optional<FileNodeMetadataRecords> GetAllMetadataRecords(const INodeId& id) override;

private:
    // Runs the operation under the mutex, released also when it throws. With an id, an
    // invalidation of that id that arrives meanwhile drops the id from the cache afterwards.
    template <typename Operation>
    auto UnderMutex(const FileId* id, Operation operation);

    std::unique_ptr<FileNodeManager> manager;
    ActorRef metaStore;
    Mutex mutex;
    // The id of the operation under the mutex, while one runs, and whether an invalidation of it
    // arrived since it started.
    std::optional<FileId> busyId;
    bool busyIdInvalidated = false;
};
