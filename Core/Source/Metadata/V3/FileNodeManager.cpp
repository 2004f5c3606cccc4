/*
 * Reads, deletes and clears the metadata records of files, global and local, by sending queries
 * from the owning actor to the metadata store and waiting for the answers. LoadMetadata sends its
 * two point queries itself, ClearLocalMetadata goes through AwaitQuery, and writes are collected
 * in a batch that the base class creates and commits. The cache is touched only after the commits
 * have gone through, so an exception on the way leaves it alone.
 */
#include "Metadata/V3/FileNodeManager.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <sstream>
#include <string>
#include <utility>

namespace {

// The key-count limit that the local-record queries of this layout have always carried; each
// answer is re-asked after one deletion, so the limit bounds only the copy the store makes.
constexpr std::uint64_t LocalRecordsQueryLimit = 0xA00000;

KeyRangeQuery MakePointQuery(const Tuple& key, std::int32_t snapshotId)
{
    KeyRangeQuery query(TupleRange(key, key));
    // An id of -1 becomes 4294967295 in the unsigned field.
    query.snapshotId = static_cast<std::uint32_t>(snapshotId);
    return query;
}

} // namespace

namespace V3 {

// The base is built before the members, so it copies the actor reference while the parameter still
// holds it; the move into the member comes after.
FileNodeManager::FileNodeManager(ActorRef metaStore, Actor* owner, Params params)
    : ::FileNodeManager(std::move(params), std::make_shared<AwaitingTupleKeyStore>(metaStore, 0))
    , metaStore(std::move(metaStore))
    , owner(owner)
{
    if (this->owner == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("No owning actor given."));
    }
}

FileNodeManager::~FileNodeManager() = default;

std::unique_ptr<TupleIterator> FileNodeManager::AwaitQuery(const KeyRangeQuery& query) const
{
    return owner->AwaitCall(owner->GetCurrentPriority(), metaStore, &TupleKeyStore::GetIterator,
                            query);
}

std::optional<FileNodeManager::AllMetadataRecords>
FileNodeManager::LoadMetadata(const INodeId& id) const
{
    const Params& params = GetParams();
    Tuple globalKey;
    try
    {
        globalKey = MakeGlobalKey(id);
    }
    catch (const InvalidKeyException&)
    {
        return std::nullopt;
    }
    const Tuple localKey = MakeLocalKey(id);

    // Both point reads travel together: one round trip through the store's mailbox, not two.
    const MessagePriority priority = owner->GetCurrentPriority();
    auto localFuture = CallMethodAsync(*owner, priority, metaStore, &TupleKeyStore::GetIterator,
                                       MakePointQuery(localKey, params.snapshotId));
    auto globalFuture =
        CallMethodAsyncBeforeAwait(*owner, priority, metaStore, &TupleKeyStore::GetIterator,
                                   MakePointQuery(globalKey, params.snapshotId));
    const std::unique_ptr<TupleIterator> global = owner->Await(globalFuture);
    const std::unique_ptr<TupleIterator> local = owner->Await(localFuture);

    // The global record decides whether the file counts as known: a local record without one is
    // dropped unparsed.
    if (!global->IsValid())
    {
        return std::nullopt;
    }
    AllMetadataRecords records;
    records.globalMetadata = params.fileMetadataKvHelper->ParseMetadataValue(global->GetValue());
    std::optional<FileMetadata> ownLocal;
    if (local->IsValid())
    {
        // Element 1 of the local key (133, NodeId, FileId) is the node; element 0 is the key space
        // number.
        const NodeId node(static_cast<std::uint32_t>(local->GetKey().Get(1).ScalarAsUint64()));
        const FileMetadata metadata =
            params.fileMetadataKvHelper->ParseMetadataValue(local->GetValue());
        records.localRecords.push_back({node, metadata});
        // This copy serves the trace line below; callers get the local record through
        // localRecords.
        if (node == params.nodeId)
        {
            ownLocal = metadata;
        }
    }
    if (params.logger.IsEnabled(LogLevel::Trace))
    {
        std::ostringstream own;
        if (ownLocal)
        {
            own << *ownLocal;
        }
        params.logger.Log(LogLevel::Trace, "V3::FileNodeManager::LoadMetadata(", id,
                          ") ownLocal=", own.str(), ", global=", records.globalMetadata);
    }
    return records;
}

void FileNodeManager::ClearLocalMetadata()
{
    const Params& params = GetParams();
    KeyRangeQuery query(params.fileMetadataKvHelper->MakeLocalMetadataRange(params.nodeId));
    query.maxKeys = LocalRecordsQueryLimit;
    std::unique_ptr<TupleIterator> iterator = AwaitQuery(query);
    // Any snapshot id other than -1 stops here if a single local record exists; with none, the
    // loop is skipped and the cache is still cleared.
    if (params.snapshotId != -1 && iterator->IsValid())
    {
        THROW_EXCEPTION(InvalidStateException("Activating snapshot " +
                                              std::to_string(params.snapshotId) +
                                              " with local metadata is not supported"));
    }
    // Each deletion must be committed before the query is sent again, or the same record would
    // come back and the loop would not end. Three records take three commits and four queries, the
    // last of which finds nothing.
    while (iterator->IsValid())
    {
        const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
        batch->Delete(iterator->GetKey());
        CommitBatch(batch);
        iterator = AwaitQuery(query);
    }
    GetCache().Clear();
}

void FileNodeManager::Delete(const FileId& id)
{
    const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
    DeleteLocal(batch.get(), id);
    DeleteGlobal(batch.get(), id);
    CommitBatch(batch);
    GetCache().Erase(id);
    if (IsTracing())
    {
        GetEventTracer()->Trace(std::string("FileNodeManager::Delete"), id);
    }
}

void FileNodeManager::CreateFromMetadata(const FileId& id, const FileMetadata& /*metadata*/,
                                         const ObjectLayout::BasePointer& /*basePointer*/)
{
    THROW_EXCEPTION(
        FilespaceVersionException("CreateFromMetadata should only be used with filespace V10+."),
        id);
}

} // namespace V3
