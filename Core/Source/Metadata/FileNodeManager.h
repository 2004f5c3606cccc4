#pragma once

#include "Actors/ActorRef.h"
#include "Common/Containers/LruCache.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/TieringData/Builder/TieringDataBuilder.h"

#include <cstdint>
#include <memory>
#include <optional>

class Actor;
class EventTracer;

// Keeps the size and time records of the file nodes of a filespace version 4 or later: one
// global record per file, shared through the hub, and local records, one per client node, that
// hold a client's view while its changes have not become global. A file's effective metadata is
// this node's own local record when there is one, else the global record. Record sets read or
// written stay in a bounded LRU cache; every cache insertion follows the last commit of its
// operation, so a failed commit leaves the cache as it was.
//
// Each change is one write batch. Not safe for concurrent callers: every store call may suspend
// the calling fiber, so its owner reaches it through SyncFileNodeManager.
class FileNodeManager : public FileNodeManagerExtended
{
public:
    using AllMetadataRecords = FileNodeMetadataRecords;

    struct Params
    {
        Params(Logger logger, EventTracer* eventTracer, NodeId nodeId, std::int32_t snapshotId,
               std::shared_ptr<const FileMetadataKvHelperBase> fileMetadataKvHelper,
               std::shared_ptr<const NodeKvHelper> nodeKvHelper,
               std::shared_ptr<TieringDataBuilderBase> tieringDataBuilder,
               std::shared_ptr<const ObjectLayout::LayoutKvHelperBase> layoutKvHelper,
               std::uint64_t cacheCapacity);

        Logger logger;
        // May be null: no trace events then.
        EventTracer* eventTracer;
        // Selects this node's own local records.
        NodeId nodeId;
        // Passed with every read; -1 reads live data.
        std::int32_t snapshotId;
        std::shared_ptr<const FileMetadataKvHelperBase> fileMetadataKvHelper;
        std::shared_ptr<const NodeKvHelper> nodeKvHelper;
        std::shared_ptr<TieringDataBuilderBase> tieringDataBuilder;
        std::shared_ptr<const ObjectLayout::LayoutKvHelperBase> layoutKvHelper;
        // The most record sets the cache holds.
        std::uint64_t cacheCapacity;
    };

    static constexpr std::uint64_t DefaultCacheCapacity = 4096;

    FileNodeManager(Params params, std::shared_ptr<TupleKeyStore> store);
    ~FileNodeManager() override;

    FileNodeManager(const FileNodeManager&) = delete;
    FileNodeManager& operator=(const FileNodeManager&) = delete;

    bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) override;
    // Size 0, both times now, today's tiering data, no base pointer.
    void Create(const FileId& id) override;
    // The records of Create, put into `batch`; the record set is cached before the caller's
    // commit.
    void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch) override;
    // Every record of the node in one batch: this node's local record, the global record, the
    // node's record range (other nodes' local records included) and the base-pointer record.
    void Delete(const FileId& id) override;
    // Writes the global record whether or not one exists; nothing is read first.
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer) override;
    void InvalidateCache(const VecINodeIds& ids) override;
    // Applies the change to this node's local record (created from the global record when
    // absent), which never shrinks; a local record that becomes equal to the global one is
    // deleted instead of written.
    void UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    // Applies the change to the global record. A truncation, or a new global record equal to this
    // node's local record, drops that local record in the same batch.
    void UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    void TruncateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    // One batch, as a global update: this node's local record goes with it when the new global
    // record equals it.
    bool RecordAccessDay(const INodeId& id, const TieringData& access) override;
    // Drops every cached record set; the store is not touched.
    void ClearLocalMetadata() override;
    bool IsCached(const INodeId& id) override;
    std::optional<AllMetadataRecords> GetAllMetadataRecords(const INodeId& id) override;

    // Add this node's local record, or the global record, of the file to the batch.
    virtual void PersistLocal(TupleWriteBatch* batch, const FileId& id,
                              const FileMetadata& metadata);
    virtual void PersistGlobal(TupleWriteBatch* batch, const FileId& id,
                               const FileMetadata& metadata);
    // Reads the record set from the store, bypassing the cache: none when the file has no
    // global record or its global record lacks elements (logged as "Incomplete metadata for
    // id: "). A malformed local record of another node is logged and skipped; a malformed own
    // local record throws the parse error.
    virtual std::optional<AllMetadataRecords> LoadMetadata(const INodeId& id) const;

    // A copy of the cached record set, now the most recent entry; none on a miss.
    std::optional<AllMetadataRecords> FindInCache(const FileId& id);
    // This node's own local record, else the global record; other nodes' records never count.
    FileMetadata GetEffectiveMetadata(const AllMetadataRecords& records) const;

    NodeId GetNodeId() const { return params.nodeId; }
    EventTracer* GetEventTracer() const { return params.eventTracer; }
    // Whether the event tracer is present and recording.
    bool IsTracing() const;

protected:
    // For the version-3 manager built over this one.
    std::shared_ptr<TupleWriteBatch> CreateBatch() const;
    void CommitBatch(std::shared_ptr<TupleWriteBatch> batch);
    Tuple MakeGlobalKey(const FileId& id) const;
    // This node's local key of the file.
    Tuple MakeLocalKey(const FileId& id) const;
    void DeleteLocal(TupleWriteBatch* batch, const FileId& id);
    void DeleteGlobal(TupleWriteBatch* batch, const FileId& id);

    const Params& GetParams() const { return params; }
    TupleKeyStore& GetStore() const { return *store; }
    LruCache<FileId, AllMetadataRecords>& GetCache() { return cache; }

private:
    FileMetadata NewFileMetadata() const;
    void CreateInternal(const FileId& id, const FileMetadata& metadata,
                        const ObjectLayout::BasePointer& basePointer);
    void PutCreation(const FileId& id, const FileMetadata& metadata,
                     const ObjectLayout::BasePointer& basePointer, TupleWriteBatch* batch);
    void NoteCreated(const FileId& id, const FileMetadata& metadata);
    void WriteEntryMetadataAndBasePointer(const FileId& id, const FileMetadata& metadata,
                                          const ObjectLayout::BasePointer& basePointer,
                                          TupleWriteBatch* batch);
    // Throws InvalidKeyException "Invalid key." with "No metadata for file" and the id when the
    // file has no record set.
    static void CheckExists(const FileId& id, const std::optional<AllMetadataRecords>& records);
    AllMetadataRecords LoadRecordsForUpdate(const FileId& id);

    Params params;
    std::shared_ptr<TupleKeyStore> store;
    LruCache<FileId, AllMetadataRecords> cache;
};

// The manager of the filespace version over an AwaitingTupleKeyStore on the metadata store
// actor; an unset version (0) is first replaced by the process's filespace version. Below
// version 4 it is a V3::FileNodeManager, whose queries `owner` sends (InvalidArgumentException
// without one); the owner outlives the manager.
std::unique_ptr<FileNodeManager> CreateFileNodeManager(FilespaceVersion version,
                                                       FileNodeManager::Params params,
                                                       ActorRef metaStore, Actor* owner = nullptr);
