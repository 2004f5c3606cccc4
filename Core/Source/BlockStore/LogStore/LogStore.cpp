#include "BlockStore/LogStore/LogStore.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStore/V3/LayoutWriteHelperV3.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "Metadata/FileLayoutManager.h"
#include "Metadata/V3/FileLayoutConflicts.h"
#include "ObjectStore/Common/ConnectionParams.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>

namespace BlockStore {

namespace LogStoreLocal {

using Clock = std::chrono::steady_clock;

// Spare object buffers kept between puts. A flush of the data cache starts a put per dirty block
// at once (well over a hundred for a large file), so the count allows that many; the bytes bound
// what the pool may hold whatever the block size.
constexpr std::size_t SpareObjectBuffers = 128;
constexpr std::size_t SpareObjectBytes = 32 * 1024 * 1024;
// Room for an object's header and the descriptors of its path, beside the block's image.
constexpr std::size_t ObjectLayoutRoom = 16 * 1024;

std::uint64_t MicrosecondsSince(Clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// The begin and exit events of one traced call: a sequence number shared by every log store of
// the process, the call's name, and on exit the elapsed microseconds.
class TraceScope
{
public:
    template <typename... Values>
    TraceScope(EventTracer* tracer, const char* signature, const Values&... values)
        : tracer(tracer)
    {
        if (tracer->IsRecording())
        {
            static std::atomic<std::uint64_t> sequence{0};
            number = ++sequence;
            name = StripQualifier(MakeProfilerName(signature));
            tracer->Trace(name, number, values...);
        }
    }

    ~TraceScope()
    {
        if (number != 0)
        {
            tracer->Trace(name + " exited", number, MicrosecondsSince(start));
        }
    }

    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    EventTracer* tracer;
    std::uint64_t number = 0;
    std::string name;
    Clock::time_point start = Clock::now();
};

// An object of ours that ends early is damaged; an external file's content that ends early was
// changed or cut at its source after it was linked, which its reader must be told as an I/O
// failure of that file rather than as damage to the filespace.
std::exception_ptr ShortReadError(GetDataContext::SourceKind kind, const std::string& source,
                                  std::uint64_t expected, std::uint64_t read)
{
    try
    {
        if (kind != GetDataContext::SourceKind::Object)
        {
            THROW_EXCEPTION(IoException("The content of the external file is shorter than its "
                                        "recorded size: " +
                                        source + " ended after " + std::to_string(read) +
                                        " of its " + std::to_string(expected) + " bytes"));
        }
        THROW_EXCEPTION(SerializationException("Deserializing buffer too small"), source,
                        "stored length:", expected, "read:", read);
    }
    catch (...)
    {
        return std::current_exception();
    }
}

std::exception_ptr SizeMismatchError(const std::string& source, std::uint64_t recorded,
                                     std::uint64_t found)
{
    try
    {
        THROW_EXCEPTION(IoException("The content of the external file does not match its "
                                    "recorded size: " +
                                    source + " belongs to content of " + std::to_string(found) +
                                    " bytes, not of the " + std::to_string(recorded) +
                                    " bytes recorded"));
    }
    catch (...)
    {
        return std::current_exception();
    }
}

// Version-3 layouts keep their root pointers in records of their own, whose conflicts nobody else
// resolves; a snapshot is never written.
bool ResolvesLayoutConflicts(std::int32_t snapshotId)
{
    return snapshotId == -1 &&
           CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4;
}

// Asks for the first bytes of each block's stored image at once: nothing has read them yet (the
// object store lends its own memory), and each stage reads them block after block, so the misses
// would follow each other. The aux area is read first, by the log store's own unmark; the start
// of the data by the encryption stage up the chain, where the hardware's stream prefetch runs
// ahead only after a few misses of its own in each block. A hint: it changes no byte and cannot
// fault.
void PrefetchStoredImages(const std::vector<std::shared_ptr<Block>>& blocks)
{
    // Two lines of the aux area (its entries), four of the data.
    constexpr std::size_t Aux = BlockBuffer::AuxBufferSize;
    constexpr std::array<std::size_t, 6> Offsets{0, 64, Aux, Aux + 64, Aux + 128, Aux + 192};
    for (const std::shared_ptr<Block>& block : blocks)
    {
        const MemRange raw = std::as_const(block->buffer).GetRawBuffer().GetMemRange();
        for (const std::size_t at : Offsets)
        {
            if (at < raw.GetSize())
            {
                __builtin_prefetch(raw.GetBegin() + at);
            }
        }
    }
}

} // namespace LogStoreLocal

using LogStoreLocal::Clock;

LogStore::LogStore(ActorRef objectStore, ActorRef metaStore, ActorRef configManager,
                   LogStoreParams params)
    : tracer(EventTracerManager::GetTracer("logstore"))
    , objectStore(std::move(objectStore))
    , metaStore(std::move(metaStore))
    , configManager(std::move(configManager))
    , bucketName(std::move(params.bucketName))
    , objectPrefix(std::move(params.objectPrefix))
    , nodeId(params.nodeId)
    , filespaceVersion(params.filespaceVersion)
    , snapshotId(params.snapshotId)
    , layoutUpgrader(std::move(params.layoutUpgrader))
    , descriptorCache(std::make_unique<DescriptorCache>(DescriptorCacheCapacity))
    , operationSet(std::make_unique<OperationSet>(this))
    , objectBuffers(LogStoreLocal::SpareObjectBuffers, LogStoreLocal::SpareObjectBytes)
    , ioStatsUpdater(std::make_unique<IOStatsUpdater>(nodeId, *this, FilespaceVersion::Unknown))
{
    const FilespaceVersion contextVersion = CurrentFilespaceContext().GetFilespaceVersion();
    layoutKvHelper = CreateLayoutKvHelper(contextVersion);
    fileLayoutManager =
        CreateFileLayoutManager(this->metaStore, 0, *layoutKvHelper, contextVersion);
    layoutRecords = std::make_unique<AwaitingTupleKeyStore>(this->metaStore, 0);
    if (filespaceVersion <= FilespaceVersion::V3)
    {
        prepareFunction = &LayoutWriteHelperV3::PrepareWrite;
        commitFunction = &LayoutWriteHelperV3::CommitLayout;
    }
    else
    {
        prepareFunction = &LayoutWriteHelper::PrepareWrite;
        commitFunction = &LayoutWriteHelper::CommitLayout;
    }
}

LogStore::~LogStore() = default;

void LogStore::RaiseInvalidStateException()
{
    THROW_EXCEPTION(ObjectStoreException("Invalid state!", true),
                    "All IO calls will be rejected when the LogStore is in stopping state.");
}

void LogStore::CheckIOEnabled() const
{
    if (!ioEnabled)
    {
        RaiseInvalidStateException();
    }
}

Layout::ManagerContext LogStore::MakeManagerContext(WriteOperation* operation)
{
    Layout::ManagerContext context;
    context.operationId = ++operationCounter;
    context.bucketName = bucketName;
    context.objectPrefix = objectPrefix;
    context.logger = &GetLogger();
    context.descriptorCache = descriptorCache.get();
    context.descriptorLoads = &descriptorLoads;
    context.layoutState = operation != nullptr ? operation->GetLayoutState() : nullptr;
    context.objectStoreAccessor = this;
    context.fileLayoutManager = fileLayoutManager.get();
    context.metadataStore = layoutRecords.get();
    context.layoutKvHelper = layoutKvHelper.get();
    context.knownChains = &knownChains;
    context.nodeId = nodeId;
    context.performance = &performance;
    context.layoutUpgrader = layoutUpgrader;
    return context;
}

void LogStore::CreateBlockReader()
{
    BlockReader::Params params;
    params.bucketName = bucketName;
    params.keyPrefix = objectPrefix;
    params.readSizeCallback = [this](std::uint64_t size) { performance.totalBytesRead += size; };
    params.objectStore = objectStore;
    if (CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V9)
    {
        params.commonConfigKeyHelper = std::make_unique<Config::CommonConfigKeyHelper>();
        params.commonConfigKeyHelper->LoadCommonConfigKey(configManager);
    }
    blockReader = std::make_unique<BlockReader>(std::move(params));
}

// Block operations ------------------------------------------------------------------------------

bool LogStore::SplitMultiBlockPut(PutRequest* request)
{
    if (request->blocks.size() <= 1)
    {
        return false;
    }
    std::vector<std::unique_ptr<PutRequest>> pieces;
    pieces.reserve(request->blocks.size());
    for (Block& block : request->blocks)
    {
        BlockVector single;
        single.push_back(std::move(block));
        pieces.push_back(std::make_unique<PutRequest>(request->objectId, std::move(single),
                                                      request->key, request->flags));
    }
    const ActorRef self = GetSelf().lock();
    FutureList futures;
    std::vector<FutureRef<void>> calls;
    for (const auto& piece : pieces)
    {
        calls.push_back(
            CallMethodAsync(*this, GetCurrentPriority(), self, &BlockStoreBase::Put, piece.get()));
        futures.push_back(calls.back());
    }
    GetHost()->AsResumableHost()->AwaitAll(std::make_unique<FutureList>(std::move(futures)));
    for (const FutureRef<void>& call : calls)
    {
        // The first failure in block order decides; later results are dropped.
        call->Get();
    }
    for (const auto& piece : pieces)
    {
        if (!piece->versions.empty())
        {
            request->versions.push_back(piece->versions.front());
        }
        if (piece->heldSequence > request->heldSequence)
        {
            request->heldLayout = piece->heldLayout;
            request->heldSequence = piece->heldSequence;
        }
    }
    return true;
}

void LogStore::AddWriteCounters(const WriteOperation& operation, Clock::time_point start)
{
    performance.totalWrites += 1;
    performance.totalWriteTime += LogStoreLocal::MicrosecondsSince(start);
    performance.totalWriteActiveTime +=
        static_cast<std::uint64_t>(operation.GetRunDuration().count());
    performance.totalWritePendingCompletionTime +=
        static_cast<std::uint64_t>(operation.GetWaitDuration().count());
}

void LogStore::Put(PutRequest* request)
{
    PROFILE_FUNCTION();
    if (SplitMultiBlockPut(request))
    {
        return;
    }
    MetadataOperationUtils::CheckPutRequest(*request);
    CheckIOEnabled();
    if (request->HasFlag(PutRequest::RESUME_HELD_LAYOUT))
    {
        ResumeHeldLayout(request);
        return;
    }
    const LogStoreLocal::TraceScope trace(
        tracer, __PRETTY_FUNCTION__, request->objectId,
        static_cast<std::uint32_t>(request->blocks.front().index));
    const Clock::time_point start = Clock::now();
    WriteOperation operation(request->objectId, WriteOperation::Kind::Put, operationSet.get());
    operation.SetDefersCommit(request->HasFlag(PutRequest::MORE_OF_FILE_FOLLOWS));
    const ScopedAction counters([&] { AddWriteCounters(operation, start); });
    if (request->blocks.back().index == Block::MetadataIndex)
    {
        // Nothing to write: the change only waits for the file's earlier operations.
        operation.StartLocked({});
        CommitOperation(operation);
    }
    else
    {
        PutBlocks(request, operation);
    }
    if (operation.DefersCommit())
    {
        ReportHeldLayout(request, operation);
    }
}

void LogStore::PutBlocks(PutRequest* request, WriteOperation& operation)
{
    const boost::uuids::uuid physId = GenerateRandomUuid(uuidGenerator);
    // A block with front room carries its object's header there and goes out from its own
    // buffer (LayoutCommonHelper::WriteObject); only a layout too deep for the room needs an
    // object buffer then, and that one grows on demand.
    const bool roomed =
        !request->blocks.empty() && !request->blocks.front().buffer.GetFrontRoom().IsEmpty();
    MutableBuffer objectBuffer =
        request->blocks.empty() || roomed
            ? MutableBuffer()
            : objectBuffers.Take(request->blocks.front().buffer.GetRawBuffer().GetSize() +
                                 LogStoreLocal::ObjectLayoutRoom);
    MemRange object;
    try
    {
        operation.StartLocked([&] {
            Layout::ManagerContext context = MakeManagerContext(&operation);
            object = prepareFunction(physId, request, &objectBuffer, &context);
        });
        AwaitPut(operation, physId, object,
                 request->HasFlag(PutRequest::ONE_ATTEMPT) ? ObjectStoreRetryStrategy::None
                                                           : ObjectStoreRetryStrategy::Retry);
    }
    catch (const std::exception& error)
    {
        // Not reused: a cancelled upload may not have let go of the bytes yet.
        operation.Complete(error);
        throw;
    }
    objectBuffers.Give(std::move(objectBuffer));
    CommitOperation(operation);
}

void LogStore::CommitOperation(WriteOperation& operation)
{
    operation.CommitLocked([this, &operation] { SaveLayout(operation); });
}

void LogStore::SaveLayout(WriteOperation& operation)
{
    DEBUG_POINT("LogStore.SaveLayout");
    Layout::ManagerContext context = MakeManagerContext(&operation);
    commitFunction(operation.GetFileId(), &context);
}

void LogStore::AwaitPut(WriteOperation& operation, const boost::uuids::uuid& physId,
                        MemRange object, ObjectStoreRetryStrategy retryStrategy)
{
    const std::string key = MakeObjectName(physId, objectPrefix);
    FutureRef<void> upload =
        CallMethodAsync(*this, GetCurrentPriority(), objectStore, &ObjectStore::PutObject,
                        bucketName, key, object, retryStrategy);
    operation.SetPendingUpload(upload);
    const ScopedAction clear([&operation] { operation.ClearPendingUpload(); });
    Await(upload);
    performance.totalBytesWritten += object.GetSize();
    ioStatsUpdater->AddObjectWrites(1, object.GetSize());
}

void LogStore::Truncate(TruncateRequest* request)
{
    PROFILE_FUNCTION();
    MetadataOperationUtils::CheckTruncateRequest(*request);
    CheckIOEnabled();
    const Block& boundary = request->blocks.front();
    if (boundary.index < 0)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Truncate needs a data block, got index",
                        boundary.index);
    }
    const LogStoreLocal::TraceScope trace(tracer, __PRETTY_FUNCTION__, request->objectId,
                                          static_cast<std::uint32_t>(boundary.index));
    const bool holdsData = boundary.buffer.GetSize() != 0;
    const auto sizeInBlocks = static_cast<std::uint32_t>(boundary.index) + (holdsData ? 1u : 0u);
    // A truncation that started behind a put of the file builds on that put's layout and fails
    // with it. The put's caller still has its blocks and sends them again (while the store is
    // away the writes wait here), so the size change must not fail its own caller for it: it
    // goes again, from what is stored or held once the failed operations are gone. Its own
    // failures end it.
    for (std::uint32_t attempt = 1;; ++attempt)
    {
        try
        {
            TruncateOnce(request, sizeInBlocks, holdsData);
            return;
        }
        catch (const DependentOperationException& error)
        {
            if (attempt >= maxTruncateAttempts || !ioEnabled)
            {
                throw;
            }
            GetLogger().Log(
                LogLevel::Info, "The truncation of ", request->objectId,
                " goes again after an earlier operation of the file failed: ", error.what());
        }
    }
}

void LogStore::TruncateOnce(TruncateRequest* request, std::uint32_t sizeInBlocks, bool holdsData)
{
    const FileId& id = request->objectId;
    if (const LayoutState* held = operationSet->GetHeldLayout(id);
        held != nullptr && held->baseRoot && !held->rootPointer.IsUninitialized())
    {
        // Taken in by the cut, held changes whose base another node's commit replaced would be
        // applied onto that commit together with the cut, which cannot tell a block the cut
        // removes from one that commit deleted. Committed on their own first, applied onto it,
        // they leave the cut a stored root to build on.
        const ObjectLayout::Pointer stored = fileLayoutManager->GetRootPointer(id, -1);
        held = operationSet->GetHeldLayout(id);
        if (held != nullptr && held->baseRoot && !PointsToSamePlace(stored, *held->baseRoot) &&
            !PointsToSamePlace(stored, held->rootPointer))
        {
            CommitHeldLayout(id);
        }
    }
    const Clock::time_point start = Clock::now();
    WriteOperation operation(id, WriteOperation::Kind::Truncate, operationSet.get());
    const ScopedAction counters([&] { AddWriteCounters(operation, start); });
    TruncateOperation(operation, request->objectId, sizeInBlocks);
    if (holdsData)
    {
        WriteOperation write(request->objectId, WriteOperation::Kind::Put, operationSet.get());
        PutBlocks(request, write);
    }
}

void LogStore::TruncateOperation(WriteOperation& operation, const FileId& fileId,
                                 std::uint32_t sizeInBlocks)
{
    const boost::uuids::uuid physId = GenerateRandomUuid(uuidGenerator);
    MutableBuffer objectBuffer;
    MemRange object;
    try
    {
        operation.StartLocked([&] {
            Layout::ManagerContext context = MakeManagerContext(&operation);
            object = LayoutWriteHelper::TruncateLayout(physId, fileId, sizeInBlocks, &objectBuffer,
                                                       &context);
        });
        if (object.GetSize() != 0)
        {
            AwaitPut(operation, physId, object, ObjectStoreRetryStrategy::Retry);
        }
    }
    catch (const std::exception& error)
    {
        operation.Complete(error);
        throw;
    }
    CommitOperation(operation);
}

void LogStore::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    CheckIOEnabled();
    const LogStoreLocal::TraceScope trace(tracer, __PRETTY_FUNCTION__, id);
    const Clock::time_point start = Clock::now();
    operationSet->CancelUploads(id);
    operationSet->AwaitFile(id);
    if (operationSet->GetHeldLayout(id) != nullptr)
    {
        // Committed first, the held objects are in the layout whose root the delete marks for
        // collection; dropped, they would stay in the bucket unnamed.
        try
        {
            CommitHeldLayout(id);
        }
        catch (const std::exception& error)
        {
            GetLogger().Log(LogLevel::Warning, "The held layout of ", id,
                            " was not committed before its delete: ", error.what());
        }
    }
    WriteOperation operation(id, WriteOperation::Kind::Delete, operationSet.get());
    const ScopedAction counters([&] {
        performance.totalDeletes += 1;
        performance.totalDeleteTime += LogStoreLocal::MicrosecondsSince(start);
        performance.totalWriteActiveTime +=
            static_cast<std::uint64_t>(operation.GetRunDuration().count());
        performance.totalWritePendingCompletionTime +=
            static_cast<std::uint64_t>(operation.GetWaitDuration().count());
    });
    operation.StartLocked({});

    Mutex* mutex = operation.GetMutex();
    mutex->Lock();
    const ScopedAction unlock([mutex] { mutex->Unlock(); });
    // What a put finished meanwhile still holds belongs to the layout being deleted: a later
    // put must not start from it.
    operationSet->TakeHeldLayout(id);
    try
    {
        Layout::ManagerContext context = MakeManagerContext(&operation);
        LayoutWriteHelper::DeleteLayout(id, &context);
    }
    catch (const std::exception& error)
    {
        operation.Complete(error);
        throw;
    }
    try
    {
        operation.Complete();
    }
    catch (const ObjectStoreException&)
    {
        // A failure passed on from another operation does not stop a delete.
    }
    try
    {
        // Operations that started behind the delete may have handed their changes to it.
        SaveLayout(operation);
    }
    catch (const std::exception& error)
    {
        operation.RecordCommitFailure(error);
        throw;
    }
}

void LogStore::CommitHeldLayout(const FileId& id)
{
    // A commit with nothing of its own: it takes in the held changes, or, behind running
    // operations of the file, makes the first of them commit.
    WriteOperation operation(id, WriteOperation::Kind::Put, operationSet.get());
    operation.StartLocked({});
    CommitOperation(operation);
}

void LogStore::FlushAll()
{
    // Outside start and stop nothing is held.
    if (!ioEnabled)
    {
        return;
    }
    for (const FileId& id : operationSet->GetHeldFiles())
    {
        CommitHeldLayout(id);
    }
}

void LogStore::Flush(const VecINodeIds& ids)
{
    // A stopping store has dropped what it held: answering success would let a writer take
    // blocks for committed that no layout names.
    if (!ids.empty())
    {
        CheckIOEnabled();
    }
    for (const INodeId& id : ids)
    {
        // An operation of the file still under way may be storing a commit that took the held
        // changes in, or may be about to hold more: answered before it ends, the flush would let
        // the writer take for committed what a kill then loses.
        operationSet->AwaitFile(id);
        if (operationSet->GetHeldLayout(id) != nullptr)
        {
            CommitHeldLayout(id);
        }
    }
}

std::vector<Block> LogStore::Get(GetRequest* request)
{
    PROFILE_FUNCTION();
    CheckIOEnabled();
    const LogStoreLocal::TraceScope trace(tracer, __PRETTY_FUNCTION__, request->id.fileId,
                                          request->blocks.first, request->blocks.end);
    const Clock::time_point start = Clock::now();
    const ScopedAction counters([&] {
        performance.totalReads += 1;
        performance.totalReadTime += LogStoreLocal::MicrosecondsSince(start);
    });
    Layout::ManagerContext context = MakeManagerContext();
    LayoutState heldView;
    if (request->id.snapshotId == ExtendedObjectId::LiveSnapshotId)
    {
        ViewHeldLayout(request->id.fileId, heldView, context);
    }
    const RequestLayout layout = LayoutReadHelper::ReadRequestLayout(*request, &context);
    for (const BlockLayout& block : layout.layouts)
    {
        request->versions.push_back({block.block, block.version});
    }
    return ReadBlocks(layout, request);
}

void LogStore::ViewHeldLayout(const FileId& id, LayoutState& view, Layout::ManagerContext& context)
{
    // Copied: the held state may be committed and go while the read awaits the object store.
    // The view has no changed descriptors of its own, so it takes none out of the shared map.
    const LayoutState* held = operationSet->GetReadLayout(id);
    if (held == nullptr || held->rootPointer.IsUninitialized())
    {
        return;
    }
    view.rootPointer = held->rootPointer;
    view.baseRoot = held->baseRoot;
    view.pendingDescriptors = held->pendingDescriptors;
    context.layoutState = &view;
}

std::vector<Block> LogStore::ReadBlocks(const RequestLayout& layout, GetRequest* request)
{
    GetObjectOptions options;
    options.retry = request->HasFlag(GetRequest::NO_RETRIES) ? ObjectStoreRetryStrategy::None
                                                             : ObjectStoreRetryStrategy::Retry;
    options.cacheOnly = request->HasFlag(GetRequest::REMOTE_CACHE_DEST);
    GetDataContext context(&layout, &options, &request->key);

    // The reads already sent write into the context's targets until they answer: a failure to
    // schedule a later block is rethrown only once they all have.
    std::exception_ptr schedulingFailure;
    try
    {
        for (const BlockLayout& block : layout.layouts)
        {
            blockReader->ScheduleRead(block, &context);
        }
    }
    catch (...)
    {
        schedulingFailure = std::current_exception();
    }

    FutureList pending;
    pending.reserve(context.queries.size());
    for (const FutureRef<MemRange>& query : context.queries)
    {
        if (!query->IsDelivered())
        {
            pending.push_back(query);
        }
    }
    if (!pending.empty())
    {
        GetHost()->AsResumableHost()->AwaitAll(std::make_unique<FutureList>(std::move(pending)));
    }
    CollectReads(context);
    if (schedulingFailure)
    {
        std::rethrow_exception(schedulingFailure);
    }
    BlockReader::TakeLoans(context);
    LogStoreLocal::PrefetchStoredImages(context.blocks);

    std::vector<Block> blocks;
    blocks.reserve(context.blocks.size());
    for (std::size_t i = 0; i < context.blocks.size(); ++i)
    {
        Block& block = *context.blocks[i];
        // Only the layout, which the metadata holds, says where a block's bytes came from: a
        // mark among the stored bytes of an object would let whoever can write the bucket pass
        // plain data off as a file's own under its key.
        if (context.readRecords[i].source == GetDataContext::SourceKind::Object)
        {
            block.UnmarkExternalData();
        }
        else
        {
            block.MarkExternalData();
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

void LogStore::CollectReads(GetDataContext& context)
{
    IOStatsUpdater::ReadTraffic objectReads;
    IOStatsUpdater::ReadTraffic externalReads;
    IOStatsUpdater::ReadTraffic httpReads;
    std::exception_ptr firstFailure;
    for (std::size_t i = 0; i < context.queries.size(); ++i)
    {
        MemRange range;
        try
        {
            range = context.queries[i]->Get();
        }
        catch (...)
        {
            if (!firstFailure)
            {
                firstFailure = std::current_exception();
            }
            continue;
        }
        const GetDataContext::ReadRecord& record = context.readRecords[i];
        auto count = [&record, &range](IOStatsUpdater::ReadTraffic& traffic) {
            if (!record.servedByCache)
            {
                traffic.reads += 1;
                traffic.bytes += range.GetSize();
                return;
            }
            traffic.cacheReads += 1;
            traffic.cacheBytes += range.GetSize();
            (record.cacheHit ? traffic.cacheHits : traffic.cacheMisses) += 1;
        };
        switch (record.source)
        {
        case GetDataContext::SourceKind::Object:
            count(objectReads);
            break;
        case GetDataContext::SourceKind::SingleObjectFile:
            count(externalReads);
            break;
        case GetDataContext::SourceKind::HttpFile:
            count(externalReads);
            count(httpReads);
            break;
        }
        // A short read would hand up a block whose tail is whatever the buffer held before.
        if (range.GetSize() < context.expectedLengths[i] && !firstFailure)
        {
            firstFailure = LogStoreLocal::ShortReadError(
                record.source, context.sources[i], context.expectedLengths[i], range.GetSize());
        }
        // Content longer than the size recorded at the link reads in full within that size:
        // only the answer's total tells that the content is not the one linked.
        if (record.source != GetDataContext::SourceKind::Object && record.contentSize &&
            *record.contentSize != context.layout->externalSize && !firstFailure)
        {
            firstFailure = LogStoreLocal::SizeMismatchError(
                context.sources[i], context.layout->externalSize, *record.contentSize);
        }
    }
    ioStatsUpdater->AddObjectReads(objectReads);
    ioStatsUpdater->AddExternalReads(externalReads);
    ioStatsUpdater->AddHttpReads(httpReads);
    if (firstFailure)
    {
        std::rethrow_exception(firstFailure);
    }
}

void LogStore::GetBlockVersions(BlockVersionRequest* request)
{
    CheckIOEnabled();
    Layout::ManagerContext context = MakeManagerContext();
    LayoutState heldView;
    ViewHeldLayout(request->fileId, heldView, context);
    LayoutReadHelper::ReadBlockVersions(request, &context, ObjectStoreRetryStrategy::Retry);
}

// Object-store face of the layout helpers --------------------------------------------------------

MemRange LogStore::GetObject(const std::string& bucket, const std::string& key,
                             BasicMutableBuffer* target, std::uint64_t offset,
                             GetObjectOptions options)
{
    bool servedByCache = false;
    bool cacheHit = false;
    if (options.servedByCache == nullptr)
    {
        options.servedByCache = &servedByCache;
    }
    if (options.cacheHit == nullptr)
    {
        options.cacheHit = &cacheHit;
    }
    const MemRange range = AwaitCall(GetCurrentPriority(), objectStore, &ObjectStore::GetObject,
                                     bucket, key, target, offset, options);
    IOStatsUpdater::ReadTraffic traffic;
    if (!*options.servedByCache)
    {
        traffic.reads = 1;
        traffic.bytes = range.GetSize();
    }
    else
    {
        traffic.cacheReads = 1;
        traffic.cacheBytes = range.GetSize();
        (*options.cacheHit ? traffic.cacheHits : traffic.cacheMisses) = 1;
    }
    ioStatsUpdater->AddObjectReads(traffic);
    return range;
}

void LogStore::PutObject(const std::string& bucket, const std::string& key, MemRange data,
                         ObjectStoreRetryStrategy retryStrategy)
{
    AwaitCall(GetCurrentPriority(), objectStore, &ObjectStore::PutObject, bucket, key, data,
              retryStrategy);
    performance.totalBytesWritten += data.GetSize();
    ioStatsUpdater->AddObjectWrites(1, data.GetSize());
}

// Lifecycle, settings, invalidations ------------------------------------------------------------

void LogStore::OnStart()
{
    const ActorRef self = GetSelf().lock();
    AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterObserver,
              self->GetName(), std::string(SettingsSection));
    RegisterLayoutObserver();
    RegisterConflictStrategy();
    ScheduleIOStatsFlush();
    CreateBlockReader();
    ioStatsUpdater->Init();
    ioEnabled = true;
}

void LogStore::RegisterLayoutObserver()
{
    const std::uint32_t id =
        AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreObservable::RegisterObserver,
                  layoutKvHelper->GetLayoutNotificationFilter(), GetSelf().lock(),
                  MetaStoreObservable::Scope::AllKeys);
    observerIds.push_back(id);
}

void LogStore::DeregisterLayoutObserver()
{
    for (std::uint32_t id : observerIds)
    {
        AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreObservable::DeregisterObserver, id);
    }
    observerIds.clear();
}

void LogStore::RegisterConflictStrategy()
{
    if (!LogStoreLocal::ResolvesLayoutConflicts(snapshotId))
    {
        return;
    }
    layoutConflicts = std::make_unique<V3::FileLayoutConflicts>(layoutKvHelper.get());
    strategyId =
        AwaitCall(GetCurrentPriority(), metaStore, &ConflictResolvable::RegisterResolutionStrategy,
                  layoutKvHelper->GetLayoutNotificationFilter(), GetSelf().lock());
}

void LogStore::DeregisterConflictStrategy()
{
    if (const std::optional<std::uint32_t> id = std::exchange(strategyId, std::nullopt))
    {
        AwaitCall(GetCurrentPriority(), metaStore,
                  &ConflictResolvable::DeregisterResolutionStrategy, *id);
    }
    layoutConflicts.reset();
}

void LogStore::ScheduleIOStatsFlush()
{
    const ActorRef self = GetSelf().lock();
    auto call = MakeMethodCall(&IOStatsControl::PeriodicIOStatsFlush);
    call->SetPriority(GetCurrentPriority());
    auto promise = std::make_unique<Promise<void>>(self);
    SendDelayed(IOStatsFlushIntervalMs, self,
                std::make_unique<Query<void>>(GetSelf(), std::move(call), std::move(promise)));
}

void LogStore::StopChildren()
{
    ioEnabled = false;
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "Incoming IOs stopped.");
        logger.Log(LogLevel::Info, "Waiting ongoing operations to complete...");
    }
    operationSet->CancelAllUploads();
    operationSet->AwaitAll();
    // Not committed: a file's held blocks are only part of what its writer sent, and its old
    // layout stays whole. Their objects are left unnamed in the bucket; the writer still holds
    // their pages as not stored and sends them again.
    operationSet->DropHeldLayouts();
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "Ongoing operations completed.");
    }
    DeregisterLayoutObserver();
    DeregisterConflictStrategy();
    ioStatsUpdater->Flush();
    objectStore.reset();
    metaStore.reset();
    fileLayoutManager.reset();
    layoutRecords.reset();
    CallableActor::StopChildren();
}

void LogStore::OnConfigChanged(const Config::SettingList& settings)
{
    bool reconfigure = false;
    for (const Config::Setting& setting : settings)
    {
        if (setting.section == SettingsSection && setting.name == "reconfigureSequence")
        {
            reconfigure = true;
        }
    }
    if (!reconfigure)
    {
        return;
    }
    const Config::SettingList section =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::GetSettings,
                  std::string(SettingsSection));
    for (const Config::Setting& setting : section)
    {
        if (setting.section != SettingsSection)
        {
            continue;
        }
        if (setting.name == "bucketName")
        {
            bucketName = setting.AsString();
        }
        else if (setting.name == "objectPrefix")
        {
            objectPrefix = setting.AsString();
        }
    }
    // Blocks written under the new bucket must be readable: the reader takes the new names too.
    CreateBlockReader();
    AwaitCall(GetCurrentPriority(), objectStore, &ObjectStoreConfig::Reconfigure,
              MakeConnectionParams(section));
}

void LogStore::OnRemoteUpdates(MetaStoreTransaction transaction)
{
    PROFILE_FUNCTION();
    if (observerIds.empty())
    {
        return;
    }
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
    {
        if (update && layoutKvHelper->IsRootPointerKey(update->key))
        {
            Invalidate(layoutKvHelper->GetFileId(update->key),
                       BlockInterval{0, std::numeric_limits<std::uint32_t>::max()},
                       update->kind == 2);
        }
    }
}

void LogStore::Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted)
{
    if (const ActorRef target = upstream.lock())
    {
        CallMethodAsync(*this, GetCurrentPriority(), target, &BlockStoreInvalidate::Invalidate,
                        fileId, blocks, deleted);
    }
}

void LogStore::InjectDependencyActors(ActorRefWeak target)
{
    upstream = std::move(target);
}

void LogStore::AwaitInvalidations()
{
    if (GetCurrentPriority() == 0)
    {
        return;
    }
    // Queued behind everything of priority 0 that arrived before.
    AwaitCall(0, GetSelf().lock(), &BlockStoreInvalidate::AwaitInvalidations);
}

void LogStore::AwaitFileInvalidations(const VecINodeIds&)
{
    AwaitInvalidations();
}

std::vector<TransactionUpdates>
LogStore::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    if (!layoutConflicts)
    {
        THROW_EXCEPTION(ActorStoppedException(), "no layout conflict strategy");
    }
    return layoutConflicts->ResolveConflict(conflicts);
}

std::function<bool(const ConstTuple&)> LogStore::GetConflictFilter() const
{
    return {};
}

LogStorePerformance LogStore::GetPerformance()
{
    std::uint64_t queued = 0;
    std::uint64_t running = 0;
    std::uint64_t finished = 0;
    operationSet->GetCounts(queued, running, finished);
    performance.scheduledWrites = queued + running + finished;
    performance.activeWrites = running;
    performance.pendingCompletionWrites = finished;
    return performance;
}

void LogStore::FlushIOStats()
{
    ioStatsUpdater->Flush();
}

IOStats LogStore::GetIOStats()
{
    ioStatsUpdater->Flush();
    return ioStatsUpdater->ReadAll();
}

void LogStore::PeriodicIOStatsFlush()
{
    if (!metaStore)
    {
        return; // stopped: the store is gone
    }
    ioStatsUpdater->Flush();
    ScheduleIOStatsFlush();
}

// TupleKeyStore face -----------------------------------------------------------------------------

std::shared_ptr<TupleWriteBatch> LogStore::CreateWriteBatch() const
{
    return const_cast<LogStore*>(this)->AwaitCall(GetCurrentPriority(), metaStore,
                                                  &TupleKeyStore::CreateWriteBatch);
}

void LogStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    AwaitCall(GetCurrentPriority(), metaStore, &TupleKeyStore::Commit, std::move(batch));
}

std::unique_ptr<TupleIterator> LogStore::GetIterator(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    return const_cast<LogStore*>(this)->AwaitCall(GetCurrentPriority(), metaStore,
                                                  &TupleKeyStore::GetIterator, query);
}

void LogStore::Flush()
{
    AwaitCall(0, metaStore, &TupleKeyStore::Flush);
}

} // namespace BlockStore
