/*
 * Stores a file's metadata as one global record plus local records keyed by node, and keeps loaded
 * record sets in a cache. A read takes the set from the cache or the store and prefers this node's
 * local record over the global one. An update changes its own copy of the set, queues the records
 * in a write batch, commits it and then caches the copy, so a commit that throws leaves the cached
 * set as it was. When an update makes this node's local record equal to the global one, the local
 * record is deleted. AddCreation leaves the commit to its caller.
 */
#include "Metadata/FileNodeManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Utils/ClockUtils.h"
#include "DevSupport/DebugPointManager.h"
#include "Metadata/KvHelpers/NodeBasePointerBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace {

// Numbers the traced entry events of every file node manager in the process.
std::atomic<std::uint64_t> fileNodeTraceCalls{0};

Tuple MetadataTimes(const FileMetadata& metadata)
{
    return MakeTuple(metadata.size, metadata.creationTime, metadata.updateTime);
}

// The entry event of a traced call and, when the call ends (also by an exception), its exit
// event with the elapsed microseconds.
class FileNodeCallTrace
{
public:
    // The tracer is kept only when it is recording at entry, so a call that began untraced ends
    // without an exit event, even if recording starts in between.
    template <typename... Values>
    FileNodeCallTrace(EventTracer* tracer, const char* name, const Values&... values)
        : tracer(tracer != nullptr && tracer->IsRecording() ? tracer : nullptr)
        , name(name)
    {
        if (this->tracer != nullptr)
        {
            // The number ties the exit event to its entry event when calls overlap; the first
            // traced call gets 1.
            number = ++fileNodeTraceCalls;
            start = std::chrono::steady_clock::now();
            this->tracer->Trace(number, std::string(name), values...);
        }
    }

    ~FileNodeCallTrace()
    {
        if (tracer != nullptr)
        {
            // The cast drops the fraction: 1,999 nanoseconds count as 1 microsecond.
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            tracer->Trace(number, std::string(name) + " exited",
                          static_cast<std::uint64_t>(elapsed.count()));
        }
    }

    FileNodeCallTrace(const FileNodeCallTrace&) = delete;
    FileNodeCallTrace& operator=(const FileNodeCallTrace&) = delete;

private:
    EventTracer* tracer;
    // Not copied, so the text has to outlive the trace; the callers pass literals.
    const char* name;
    std::uint64_t number = 0;
    std::chrono::steady_clock::time_point start;
};

// The iterator is good until localRecords grows or shrinks. A result equal to end() means the node
// has no local record.
auto FindOwnRecord(FileNodeMetadataRecords& records, NodeId node)
{
    return std::find_if(
        records.localRecords.begin(), records.localRecords.end(),
        [node](const FileNodeMetadataRecords::LocalRecord& record) { return record.node == node; });
}

// The node's own local record, started from the global one when it has none yet.
FileNodeMetadataRecords::LocalRecord* OwnLocalRecord(FileNodeMetadataRecords& records, NodeId node)
{
    const auto own = FindOwnRecord(records, node);
    if (own != records.localRecords.end())
    {
        return &*own;
    }
    // The pointer is taken after the insertion, because growing the vector may move its elements.
    // The new record exists in memory alone until PersistLocal queues it and the batch is
    // committed.
    records.localRecords.push_back({node, records.globalMetadata});
    return &records.localRecords.back();
}

void EraseOwnRecord(FileNodeMetadataRecords& records, NodeId node)
{
    const auto own = FindOwnRecord(records, node);
    if (own != records.localRecords.end())
    {
        records.localRecords.erase(own);
    }
}

} // namespace

// The tracer is a plain pointer that may be null, which is why its uses go through IsTracing or
// FileNodeCallTrace.
FileNodeManager::Params::Params(
    Logger logger, EventTracer* eventTracer, NodeId nodeId, std::int32_t snapshotId,
    std::shared_ptr<const FileMetadataKvHelperBase> fileMetadataKvHelper,
    std::shared_ptr<const NodeKvHelper> nodeKvHelper,
    std::shared_ptr<TieringDataBuilderBase> tieringDataBuilder,
    std::shared_ptr<const ObjectLayout::LayoutKvHelperBase> layoutKvHelper,
    std::uint64_t cacheCapacity)
    : logger(std::move(logger))
    , eventTracer(eventTracer)
    , nodeId(nodeId)
    , snapshotId(snapshotId)
    , fileMetadataKvHelper(std::move(fileMetadataKvHelper))
    , nodeKvHelper(std::move(nodeKvHelper))
    , tieringDataBuilder(std::move(tieringDataBuilder))
    , layoutKvHelper(std::move(layoutKvHelper))
    , cacheCapacity(cacheCapacity)
{}

// The cache reads its capacity from the member, since the parameter of the same name has already
// been moved from.
FileNodeManager::FileNodeManager(Params params, std::shared_ptr<TupleKeyStore> store)
    : params(std::move(params))
    , store(std::move(store))
    , cache(this->params.cacheCapacity)
{}

FileNodeManager::~FileNodeManager() = default;

bool FileNodeManager::IsTracing() const
{
    return params.eventTracer != nullptr && params.eventTracer->IsRecording();
}

// A null metadata turns the call into a pure existence check. On a false result the caller's
// object is left untouched.
bool FileNodeManager::GetFileMetadata(const INodeId& id, FileMetadata* metadata)
{
    const std::optional<AllMetadataRecords> records = GetAllMetadataRecords(id);
    if (!records)
    {
        return false;
    }
    const FileMetadata effective = GetEffectiveMetadata(*records);
    if (metadata != nullptr)
    {
        *metadata = effective;
    }
    return true;
}

FileMetadata FileNodeManager::NewFileMetadata() const
{
    // One clock reading serves both times, so a new file's creation and update times are equal.
    const auto now = static_cast<std::uint64_t>(NowNanoseconds());
    FileMetadata metadata;
    metadata.creationTime = now;
    metadata.updateTime = now;
    metadata.tieringData = params.tieringDataBuilder->Build(true);
    return metadata;
}

void FileNodeManager::Create(const FileId& id)
{
    CreateInternal(id, NewFileMetadata(), ObjectLayout::NoBasePointer());
}

void FileNodeManager::AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch)
{
    const FileMetadata metadata = NewFileMetadata();
    PutCreation(id, metadata, ObjectLayout::NoBasePointer(), batch.get());
    // The cache knows the file before the caller commits the batch. A caller that drops the batch
    // has to invalidate the id, or reads here would show a file the store does not have.
    NoteCreated(id, metadata);
}

void FileNodeManager::CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                                         const ObjectLayout::BasePointer& basePointer)
{
    // The metadata is stored as given, times included; NewFileMetadata has no part in it.
    CreateInternal(id, metadata, basePointer);
}

void FileNodeManager::Delete(const FileId& id)
{
    // One batch: a stop between separate commits would leave a half-deleted node.
    const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
    DeleteLocal(batch.get(), id);
    DeleteGlobal(batch.get(), id);
    batch->DeleteRange(params.nodeKvHelper->GetRangeHelper().MakeNodeRecordsRange(id));
    const Tuple basePointerKey = params.nodeKvHelper->GetBasePointerHelper().MakeBasePointerKey(id);
    // An empty key means there is no separate base pointer record to delete;
    // WriteEntryMetadataAndBasePointer makes the same test before writing one.
    if (!basePointerKey.IsEmpty())
    {
        batch->Delete(basePointerKey);
    }
    CommitBatch(batch);
    // This follows the commit: if that throws, the cached records are still there for later reads.
    cache.Erase(id);
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("Delete"), static_cast<std::uint32_t>(params.nodeId),
                                  id);
    }
}

void FileNodeManager::InvalidateCache(const VecINodeIds& ids)
{
    for (const INodeId& id : ids)
    {
        // Only the cached copy goes; the next read loads the records from the store again.
        cache.Erase(id);
    }
}

void FileNodeManager::UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation)
{
    // Refused before anything is loaded or queued; the local form of a truncation is
    // TruncateLocalMetadata.
    if (operation.truncate)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("File size can only be truncated via a global update"), id);
    }
    const FileNodeCallTrace callTrace(params.eventTracer, "UpdateLocalMetadata", id,
                                      operation.blockSize, operation.fileSize,
                                      operation.updateTime);
    AllMetadataRecords records = LoadRecordsForUpdate(id);
    FileNodeMetadataRecords::LocalRecord* const own = OwnLocalRecord(records, params.nodeId);
    operation.ApplyToLocal(own->metadata);

    const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
    const bool logTrace = params.logger.IsEnabled(LogLevel::Trace);
    // An equal local record adds nothing, since a read falls back to the global one. Say the
    // global size is 4096 and the operation brings the local record to 4096 with all else equal:
    // the local record is deleted and reads still give 4096.
    if (own->metadata == records.globalMetadata)
    {
        if (logTrace)
        {
            params.logger.Log(LogLevel::Trace, "UpdateLocal(iNodeId=", id, ", ", operation,
                              ")\nlocalMetadata == globalMetadata\n", records.globalMetadata);
        }
        // The record may not have reached the store yet, when OwnLocalRecord has just made it; the
        // deletion is queued all the same.
        DeleteLocal(batch.get(), id);
        EraseOwnRecord(records, params.nodeId);
    }
    else
    {
        if (logTrace)
        {
            params.logger.Log(LogLevel::Trace, "UpdateLocal(iNodeId=", id, ", ", operation,
                              ")\nlocalMetadata != globalMetadata\nlocal: ", own->metadata,
                              "\nglobal: ", records.globalMetadata);
        }
        PersistLocal(batch.get(), id, own->metadata);
    }
    CommitBatch(batch);
    cache.Put(id, std::move(records));
}

void FileNodeManager::UpdateGlobalMetadata(const INodeId& id,
                                           const FileMetadataOperation& operation)
{
    const FileNodeCallTrace callTrace(params.eventTracer, "UpdateGlobalMetadata", id,
                                      operation.blockSize, operation.fileSize, operation.updateTime,
                                      static_cast<std::uint8_t>(operation.truncate));
    AllMetadataRecords records = LoadRecordsForUpdate(id);
    operation.ApplyToGlobal(records.globalMetadata);
    const auto found = FindOwnRecord(records, params.nodeId);
    const FileNodeMetadataRecords::LocalRecord* own =
        found == records.localRecords.end() ? nullptr : &*found;

    // The local record's deletion and the new global record commit together: apart, a stop
    // between them would leave the old global record in force.
    const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
    const bool logTrace = params.logger.IsEnabled(LogLevel::Trace);
    // A truncation drops the local record even if it differs, because reads prefer it: with the
    // global size cut to 0 and a local record of 8192, this node would still see 8192. Without a
    // truncation the local record goes only once it equals the new global one.
    if (operation.truncate || (own != nullptr && own->metadata == records.globalMetadata))
    {
        if (logTrace)
        {
            params.logger.Log(LogLevel::Trace, "UpdateGlobal(iNodeId=", id, ", ", operation,
                              ")\nlocalMetadata == globalMetadata\n", records.globalMetadata);
        }
        DeleteLocal(batch.get(), id);
        EraseOwnRecord(records, params.nodeId);
        // Nothing has been committed at this point, so a stop here leaves the old local and global
        // records in the store.
        DEBUG_POINT("CrashOnGlobalAndLocalMetaUpdate");
    }
    else if (logTrace)
    {
        if (own != nullptr)
        {
            params.logger.Log(LogLevel::Trace, "UpdateGlobal(iNodeId=", id, ", ", operation,
                              ")\nlocalMetadata != globalMetadata\nlocal: ", own->metadata,
                              "\nglobal: ", records.globalMetadata);
        }
        else
        {
            params.logger.Log(LogLevel::Trace, "UpdateGlobal(iNodeId=", id, ", ", operation,
                              ")\nlocalMetadata != globalMetadata\nlocal: <not_existing>",
                              "\nglobal: ", records.globalMetadata);
        }
    }
    PersistGlobal(batch.get(), id, records.globalMetadata);
    CommitBatch(batch);
    cache.Put(id, std::move(records));
}

void FileNodeManager::TruncateLocalMetadata(const INodeId& id,
                                            const FileMetadataOperation& operation)
{
    if (!operation.truncate)
    {
        THROW_EXCEPTION(InvalidArgumentException("A local truncation needs a truncation"), id);
    }
    const FileNodeCallTrace callTrace(params.eventTracer, "TruncateLocalMetadata", id,
                                      operation.blockSize, operation.fileSize,
                                      operation.updateTime);
    AllMetadataRecords records = LoadRecordsForUpdate(id);
    FileNodeMetadataRecords::LocalRecord* const own = OwnLocalRecord(records, params.nodeId);
    // The operation's values are assigned directly instead of through ApplyToLocal, so the local
    // size becomes exactly fileSize, smaller or larger than before. The global record is not
    // changed, and a node without a local record goes on reading that.
    own->metadata.creationTime = operation.createTime;
    own->metadata.updateTime = operation.updateTime;
    own->metadata.tieringData = operation.tieringData;
    own->metadata.size = operation.fileSize;
    const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
    if (own->metadata == records.globalMetadata)
    {
        DeleteLocal(batch.get(), id);
        EraseOwnRecord(records, params.nodeId);
    }
    else
    {
        PersistLocal(batch.get(), id, own->metadata);
    }
    CommitBatch(batch);
    cache.Put(id, std::move(records));
}

bool FileNodeManager::RecordAccessDay(const INodeId& id, const TieringData& access)
{
    const FileNodeCallTrace callTrace(params.eventTracer, "RecordAccessDay", id,
                                      access.lastAccessDay);
    std::optional<AllMetadataRecords> records = GetAllMetadataRecords(id);
    // The day moves forward only. With day 200 stored, 199 and 200 return false without a write
    // and 201 is stored. An unknown file also gives false here, where the other updates throw.
    if (!records || access.lastAccessDay <= records->globalMetadata.tieringData.lastAccessDay)
    {
        return false;
    }
    // The new day goes to the global record alone. A local record of this node that still differs
    // keeps its own tiering data, and reads on this node show that one.
    records->globalMetadata.tieringData = access;
    const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
    const auto own = FindOwnRecord(*records, params.nodeId);
    if (own != records->localRecords.end() && own->metadata == records->globalMetadata)
    {
        DeleteLocal(batch.get(), id);
        records->localRecords.erase(own);
    }
    PersistGlobal(batch.get(), id, records->globalMetadata);
    CommitBatch(batch);
    cache.Put(id, std::move(*records));
    return true;
}

void FileNodeManager::ClearLocalMetadata()
{
    // Empties the cache alone; the local records in the store stay and are loaded again when asked
    // for.
    cache.Clear();
}

bool FileNodeManager::IsCached(const INodeId& id)
{
    auto* entry = cache.Find(id);
    if (entry != nullptr)
    {
        // A hit is touched just as in FindInCache, so asking counts as a use of the entry. A miss
        // loads nothing.
        cache.Touch(*entry);
    }
    const bool found = entry != nullptr;
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("FindInCache"),
                                  static_cast<std::uint32_t>(params.nodeId), id,
                                  static_cast<std::uint8_t>(found));
    }
    return found;
}

std::optional<FileNodeManager::AllMetadataRecords>
FileNodeManager::GetAllMetadataRecords(const INodeId& id)
{
    std::optional<AllMetadataRecords> records = FindInCache(id);
    // Read once, so that the events of one call are either sent or left out together, even if
    // recording changes meanwhile.
    const bool tracing = IsTracing();
    const auto traceRecords = [&](const char* what) {
        if (tracing)
        {
            params.eventTracer->Trace(std::string("GetAllMetadataRecords"),
                                      static_cast<std::uint32_t>(params.nodeId), std::string(what),
                                      id);
        }
    };
    traceRecords(records ? "Cached" : "Not cached");
    if (records)
    {
        return records;
    }
    records = LoadMetadata(id);
    if (records)
    {
        // Puts a copy, because the set is also returned. A failed load is not remembered, so
        // asking again for a missing file queries the store again.
        cache.Put(id, *records);
    }
    traceRecords(records ? "Loaded new" : "!LoadMetadata");
    return records;
}

void FileNodeManager::PersistLocal(TupleWriteBatch* batch, const FileId& id,
                                   const FileMetadata& metadata)
{
    // The temporary tuple lives until the end of this statement, which is enough: the constructor
    // traces the values at once and keeps none of them.
    const FileNodeCallTrace callTrace(params.eventTracer, "PersistLocal", id,
                                      static_cast<const ConstTuple&>(MetadataTimes(metadata)));
    if (params.logger.IsEnabled(LogLevel::Trace))
    {
        params.logger.Log(LogLevel::Trace, "PersistLocal(fileId=", id, ", ", metadata, ")");
    }
    // The key is made from this node's id as well as the file's, so the put concerns this node's
    // view alone. It takes effect when the caller commits.
    batch->Put(MakeLocalKey(id), params.fileMetadataKvHelper->MakeMetadataValue(metadata));
}

void FileNodeManager::PersistGlobal(TupleWriteBatch* batch, const FileId& id,
                                    const FileMetadata& metadata)
{
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("PersistGlobal"),
                                  static_cast<std::uint32_t>(params.nodeId), id,
                                  static_cast<const ConstTuple&>(MetadataTimes(metadata)));
    }
    if (params.logger.IsEnabled(LogLevel::Trace))
    {
        params.logger.Log(LogLevel::Trace, "PersistGlobal(fileId=", id, ", ", metadata, ")");
    }
    batch->Put(MakeGlobalKey(id), params.fileMetadataKvHelper->MakeMetadataValue(metadata));
}

// Collects the file's records in one pass over its key range. No value means that there is no
// usable global record; a parse error in this node's own local record is passed on to the caller.
std::optional<FileNodeManager::AllMetadataRecords>
FileNodeManager::LoadMetadata(const INodeId& id) const
{
    KeyRangeQuery query(NodeKvHelper::MetaBase::MakeMetadataRange(id));
    // A negative snapshot id wraps in the cast, -1 becoming 4294967295.
    query.snapshotId = static_cast<std::uint32_t>(params.snapshotId);
    const std::unique_ptr<TupleIterator> iterator = store->GetIterator(query);

    AllMetadataRecords records;
    bool globalSeen = false;
    std::optional<FileMetadata> ownLocal;
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        const ConstTuple key = iterator->GetKey();
        const ConstTuple value = iterator->GetValue();
        const std::uint64_t count = key.Count();
        // The number of key parts tells the records apart: three for the global one, four or more
        // for a local one, whose key also names the node. Shorter keys are passed over.
        if (count == 3)
        {
            try
            {
                records.globalMetadata = params.fileMetadataKvHelper->ParseMetadataValue(value);
                globalSeen = true;
            }
            catch (const std::out_of_range&)
            {
                // An incomplete global record makes the file look absent, and what was read so far
                // is dropped with it. Other parse errors are not caught here and reach the caller.
                if (params.logger.IsEnabled(LogLevel::Warning))
                {
                    params.logger.Log(LogLevel::Warning, "Incomplete metadata for id: ", id, " ",
                                      key, " -> ", value, " ");
                }
                return std::nullopt;
            }
        }
        else if (count >= 4)
        {
            const NodeId node = NodeKvHelper::MetaBase::GetNodeId(key);
            if (node == params.nodeId)
            {
                // This node's view of the file (data not yet written back): falling back to the
                // global record could show an older, shorter file, so the parse error stands.
                try
                {
                    records.localRecords.push_back(
                        {node, params.fileMetadataKvHelper->ParseMetadataValue(value)});
                }
                catch (const std::exception&)
                {
                    if (params.logger.IsEnabled(LogLevel::Warning))
                    {
                        params.logger.Log(LogLevel::Warning,
                                          "Malformed local metadata of this node for id: ", id, " ",
                                          key, " -> ", value);
                    }
                    throw;
                }
                ownLocal = records.localRecords.back().metadata;
                continue;
            }
            // Another node's record never counts here: a damaged one must not make the file
            // unreadable.
            try
            {
                // A failed parse throws before the insertion, so a skipped record leaves no entry
                // in the list.
                records.localRecords.push_back(
                    {node, params.fileMetadataKvHelper->ParseMetadataValue(value)});
            }
            catch (const std::exception& error)
            {
                if (params.logger.IsEnabled(LogLevel::Warning))
                {
                    params.logger.Log(LogLevel::Warning, "Malformed local metadata of node ",
                                      static_cast<std::uint32_t>(node), " skipped for id: ", id,
                                      " ", key, " -> ", value, " ", error.what());
                }
            }
        }
    }
    // Local records alone do not make a file: without a global one the id counts as missing,
    // whatever was collected.
    if (!globalSeen)
    {
        return std::nullopt;
    }
    if (params.logger.IsEnabled(LogLevel::Trace))
    {
        std::ostringstream own;
        if (ownLocal)
        {
            own << *ownLocal;
        }
        params.logger.Log(LogLevel::Trace, "FileNodeManager::LoadMetadata(", id,
                          ") ownLocal=", own.str(), ", global=", records.globalMetadata);
    }
    return records;
}

std::optional<FileNodeManager::AllMetadataRecords> FileNodeManager::FindInCache(const FileId& id)
{
    auto* cached = cache.Find(id);
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("FindInCache"),
                                  static_cast<std::uint32_t>(params.nodeId), id,
                                  static_cast<std::uint8_t>(cached != nullptr));
    }
    if (cached == nullptr)
    {
        return std::nullopt;
    }
    cache.Touch(*cached);
    // Returns a copy, so an update can change it freely; the cached set changes when the caller
    // puts the new one after its commit.
    return cached->second;
}

FileMetadata FileNodeManager::GetEffectiveMetadata(const AllMetadataRecords& records) const
{
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("GetEffectiveMetadata"),
                                  static_cast<std::uint32_t>(params.nodeId),
                                  std::string("has local metadata: "),
                                  static_cast<std::uint8_t>(!records.localRecords.empty()));
    }
    for (const FileNodeMetadataRecords::LocalRecord& record : records.localRecords)
    {
        // Other nodes' records are passed over. With global size 100, node 2 at 300 and node 5 at
        // 200, node 5 reads 200 and node 7 reads 100.
        if (record.node == params.nodeId)
        {
            return record.metadata;
        }
    }
    return records.globalMetadata;
}

std::shared_ptr<TupleWriteBatch> FileNodeManager::CreateBatch() const
{
    return store->CreateWriteBatch();
}

void FileNodeManager::CommitBatch(std::shared_ptr<TupleWriteBatch> batch)
{
    store->Commit(std::move(batch));
}

Tuple FileNodeManager::MakeGlobalKey(const FileId& id) const
{
    return params.fileMetadataKvHelper->MakeGlobalMetadataKey(id);
}

Tuple FileNodeManager::MakeLocalKey(const FileId& id) const
{
    return params.fileMetadataKvHelper->MakeLocalMetadataKey(params.nodeId, id);
}

void FileNodeManager::DeleteLocal(TupleWriteBatch* batch, const FileId& id)
{
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("DeleteLocal"),
                                  static_cast<std::uint32_t>(params.nodeId), id);
    }
    if (params.logger.IsEnabled(LogLevel::Trace))
    {
        params.logger.Log(LogLevel::Trace, "DeleteLocal(fileId=", id, ")");
    }
    // The key holds this node's id, so local records of other nodes are not deleted by this.
    batch->Delete(MakeLocalKey(id));
}

void FileNodeManager::DeleteGlobal(TupleWriteBatch* batch, const FileId& id)
{
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("DeleteGlobal"),
                                  static_cast<std::uint32_t>(params.nodeId), id);
    }
    if (params.logger.IsEnabled(LogLevel::Trace))
    {
        params.logger.Log(LogLevel::Trace, "DeleteGlobal(fileId=", id, ")");
    }
    // Once this is committed, LoadMetadata reports the file as missing even if some local record
    // remains.
    batch->Delete(MakeGlobalKey(id));
}

void FileNodeManager::CreateInternal(const FileId& id, const FileMetadata& metadata,
                                     const ObjectLayout::BasePointer& basePointer)
{
    const std::shared_ptr<TupleWriteBatch> batch = CreateBatch();
    PutCreation(id, metadata, basePointer, batch.get());
    CommitBatch(batch);
    // The file enters the cache after the commit, so a creation whose commit throws does not show
    // up there.
    NoteCreated(id, metadata);
}

void FileNodeManager::PutCreation(const FileId& id, const FileMetadata& metadata,
                                  const ObjectLayout::BasePointer& basePointer,
                                  TupleWriteBatch* batch)
{
    if (std::holds_alternative<ObjectLayout::NoBasePointer>(basePointer))
    {
        // The new node's whole range is known to be complete here.
        batch->AddRange(params.nodeKvHelper->GetRangeHelper().MakeNodeRecordsRange(id));
        PersistGlobal(batch, id, metadata);
    }
    else
    {
        WriteEntryMetadataAndBasePointer(id, metadata, basePointer, batch);
    }
}

void FileNodeManager::NoteCreated(const FileId& id, const FileMetadata& metadata)
{
    // A new file starts without local records, so reads return the given metadata until an update
    // changes it.
    cache.Put(id, AllMetadataRecords{{}, metadata});
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("CreateInternal"),
                                  static_cast<std::uint32_t>(params.nodeId), id,
                                  static_cast<const ConstTuple&>(MetadataTimes(metadata)));
    }
}

void FileNodeManager::WriteEntryMetadataAndBasePointer(const FileId& id,
                                                       const FileMetadata& metadata,
                                                       const ObjectLayout::BasePointer& basePointer,
                                                       TupleWriteBatch* batch)
{
    // A valueless variant has no index to report, so it gets the largest 64-bit number. Cut to
    // eight bits below, that becomes 255, while an index such as 2 stays 2.
    const std::uint64_t alternative = basePointer.valueless_by_exception()
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(basePointer.index());
    if (params.logger.IsEnabled(LogLevel::Trace))
    {
        params.logger.Log(LogLevel::Trace, "WriteEntryMetadataAndBasePointer(fileId=", id, ", ",
                          metadata, ", ", alternative, ")");
    }
    if (IsTracing())
    {
        params.eventTracer->Trace(std::string("WriteEntryMetadataAndBasePointer"),
                                  static_cast<std::uint32_t>(params.nodeId), id,
                                  static_cast<const ConstTuple&>(MetadataTimes(metadata)),
                                  alternative);
    }
    batch->AddRange(params.nodeKvHelper->GetRangeHelper().MakeNodeRecordsRange(id));
    const ExternalFileMetadata external{static_cast<std::uint8_t>(alternative), metadata.size};
    // The order matters: the layout helper first builds the value from the base pointer, and
    // UpdateMetadataValue then works the metadata into that same value. One put under the global
    // key therefore carries both.
    Tuple value = params.layoutKvHelper->MakeExternalMetadataValue(basePointer, external);
    params.nodeKvHelper->GetMetaHelper().UpdateMetadataValue(value, metadata);
    batch->Put(MakeGlobalKey(id), value);
    const NodeKvHelper::BasePointerBase& basePointers = params.nodeKvHelper->GetBasePointerHelper();
    const Tuple basePointerKey = basePointers.MakeBasePointerKey(id);
    // With an empty key no separate record is written, and the base pointer goes into the global
    // value alone.
    if (!basePointerKey.IsEmpty())
    {
        batch->Put(basePointerKey, basePointers.MakeValue(basePointer));
    }
}

void FileNodeManager::CheckExists(const FileId& id,
                                  const std::optional<AllMetadataRecords>& records)
{
    if (!records)
    {
        THROW_EXCEPTION(InvalidKeyException(), "No metadata for file", id);
    }
}

// Unlike in GetAllMetadataRecords, a set loaded here is not cached, because the caller is about to
// change it and puts the result itself. A file without a global record ends in
// InvalidKeyException.
FileNodeManager::AllMetadataRecords FileNodeManager::LoadRecordsForUpdate(const FileId& id)
{
    if (std::optional<AllMetadataRecords> cached = FindInCache(id))
    {
        return std::move(*cached);
    }
    std::optional<AllMetadataRecords> loaded = LoadMetadata(id);
    CheckExists(id, loaded);
    return std::move(*loaded);
}
