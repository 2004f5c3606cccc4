#pragma once

// The neighbours of the local block cache actor ("DataCache") in tests, each a recording actor on
// the test's actor system:
// - StandInScheduler ("ObjectScheduler"): serves the scheduler's limit events; the test raises
//   the put and get limits (and the connection state) and every registered handler hears it.
// - RecordingFileNodes ("FileStore"): serves the file-node operations the cache actor asks of
//   the file store over a set of known files; an update of an unknown file fails with
//   InvalidKeyException as the real store's does.
// - RecordingObserver ("FileSystem"): records the cache notifications.
// Each records the calls it serves with their priority; the fields are touched on the test
// thread only (the actors run there), between runs of the actors or inside them.

#include "Actors/CallableActor.h"
#include "Actors/CompletionSignal.h"
#include "Actors/EventHandlers.h"
#include "BlockStore/Cache/Interfaces/CacheObserver.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Metadata/FileNodeManagerBase.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace BlockStoreTest {

class StandInScheduler : public CallableActor<StoreSchedulerEventSource>
{
public:
    explicit StandInScheduler(std::uint32_t putLimit = 8, std::uint32_t getLimit = 64)
        : putLimit(putLimit)
        , getLimit(getLimit)
    {}

    // Each Add calls the handler at once with the current value, then keeps it unless an equal
    // one is kept already. Each call is recorded as "<operation>" in `calls`.
    void AddConnectionHandler(ConnectionHandler handler) override;
    void RemoveConnectionHandler(ConnectionHandler handler) override;
    void AddGetWindowHandler(WindowHandler handler) override;
    void RemoveGetWindowHandler(WindowHandler handler) override;
    void AddPutWindowHandler(WindowHandler handler) override;
    void RemovePutWindowHandler(WindowHandler handler) override;

    // Change the value and tell every kept handler. Run on the actor (RunInActor).
    void SetPutLimit(std::uint32_t limit);
    void SetGetLimit(std::uint32_t limit);
    void SetConnected(bool value);

    std::size_t PutHandlerCount() const { return putHandlers.Size(); }
    std::size_t GetHandlerCount() const { return getHandlers.Size(); }
    std::size_t ConnectionHandlerCount() const { return connectionHandlers.Size(); }

    std::vector<std::string> calls;
    std::uint32_t putLimit;
    std::uint32_t getLimit;
    bool connected = true;

private:
    EventHandlers<std::uint32_t> putHandlers;
    EventHandlers<std::uint32_t> getHandlers;
    EventHandlers<bool> connectionHandlers;
};

// One call the file store served.
struct FileNodeCall
{
    // The operation's name, e.g. "UpdateGlobalMetadata".
    std::string operation;
    MessagePriority priority = 0;
    // The file of a one-file operation.
    FileId id;
    // InvalidateCache: the files.
    VecINodeIds ids;
    // UpdateLocalMetadata and UpdateGlobalMetadata: the change.
    std::optional<FileMetadataOperation> change;
};

class RecordingFileNodes : public CallableActor<FileStore::FileNodeManagerBase>
{
public:
    // True for a known file; copies its metadata when asked.
    bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) override;
    // Create, AddCreation and CreateFromMetadata make the file known; Delete forgets it.
    void Create(const FileId& id) override;
    void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch) override;
    void Delete(const FileId& id) override;
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer) override;
    void InvalidateCache(const VecINodeIds& ids) override;
    // Applies the change to the file's local or global record; InvalidKeyException "No file
    // " + the id when the file is unknown.
    void UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    void UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    void ClearLocalMetadata() override;
    // Always false: this store caches no record sets.
    bool IsCached(const INodeId& id) override;

    // Makes the next call of the operation throw the exception (wrapped, as stores throw)
    // after it was recorded.
    template <typename E>
    void FailNext(const std::string& operation, E exception)
    {
        failures[operation].push_back(std::make_exception_ptr(ExceptionWrapper<E>(
            std::move(exception), "BlockStoreTest::RecordingFileNodes", __FILE__, __LINE__)));
    }

    // The recorded calls of one operation.
    std::vector<FileNodeCall> CallsOf(const std::string& operation) const;

    // Lets the `position`-th held reply (0: the oldest) go; it is sent when the actors next run.
    // Throws std::out_of_range when fewer are held.
    void Release(std::size_t position);
    void ReleaseAll();
    std::size_t HeldCount() const { return held.size(); }

    // The known files with their local and global records.
    std::map<FileId, FileMetadata> global;
    std::map<FileId, FileMetadata> local;
    // Every call, in arrival order.
    std::vector<FileNodeCall> calls;
    // The operations whose replies are held until released.
    std::set<std::string> holdOperations;

private:
    FileNodeCall& Record(const std::string& operation, const FileId& id = FileId());
    // Throws the failure queued for the operation, else holds the reply when asked to.
    void Finish(const std::string& operation);
    void RequireKnown(const FileId& id) const;

    std::map<std::string, std::vector<std::exception_ptr>> failures;
    std::vector<std::shared_ptr<CompletionSignal>> held;
};

// One notification the observer received.
struct ObserverCall
{
    // "OnFileDirty", "OnFileClean", "OnFileUnpinned" or "OnAllUnpinned".
    std::string operation;
    FileId id;
    MessagePriority priority = 0;
};

class RecordingObserver : public CallableActor<BlockStore::CacheObserver>
{
public:
    void OnFileDirty(const FileId& id) override;
    void OnFileClean(const FileId& id) override;
    void OnFileUnpinned(const FileId& id) override;
    void OnAllUnpinned() override;

    // The files of the recorded calls of one operation, in order.
    std::vector<FileId> FilesOf(const std::string& operation) const;

    std::vector<ObserverCall> calls;
};

} // namespace BlockStoreTest
