#include "Actors/ActorHost.h"
#include "BlockStore/Cache/CacheRequestSupport.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Cache/ObjectFlushPausedException.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/ClockUtils.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "FileStore/FileStore/ReadWithinSize.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <utility>

// The data operations of the file-store actor. Writers take block-range locks on the file's live
// data so that writes, deletions, truncations and time updates of one file never interleave on
// overlapping blocks; reads take none. Every operation holds the core and the chain it started
// with for its whole run (CheckStarted), so a stop served while it awaits cannot pull them away.
namespace FileStore {

namespace FileStoreActorDataLocal {

// Operation ids of the traced operations, shared by every file-store actor of the process.
std::atomic<std::uint64_t> operationCounter{0};

// The block ends of the metadata-only pseudo-block and of "every block of the file".
constexpr std::uint32_t AllBlocksEnd = 0xFFFFFFFFu;
constexpr BlockInterval MetadataOnlyBlocks{MetadataBlockIndex, AllBlocksEnd};
constexpr BlockInterval AllBlocks{0, AllBlocksEnd};

std::size_t BufferSize(const BasicMutableBuffer* out)
{
    if (out == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("No buffer to read into"));
    }
    return out->GetSize();
}

FileStoreBase::PutOutcome OutcomeOf(const RequestOptions& options,
                                    const BlockStore::PutRequest& request)
{
    if (!options.Has(RequestOption::Pin))
    {
        return FileStoreBase::PutOutcome::NotPinned;
    }
    return request.pinned ? FileStoreBase::PutOutcome::Pinned
                          : FileStoreBase::PutOutcome::PinFailed;
}

BlockConstPointerVector PointersTo(const BlockVector& blocks)
{
    BlockConstPointerVector pointers;
    pointers.reserve(blocks.size());
    for (const auto& block : blocks)
    {
        pointers.push_back(&block);
    }
    return pointers;
}

// The bytes of the read that the stages decoded in place, which leave nothing to copy.
std::size_t InOutputBytes(const GetRequest& request)
{
    std::size_t bytes = 0;
    for (const std::uint32_t size : request.outputSizes)
    {
        bytes += size == GetRequest::NotInOutput ? 0 : BlockStore::BlockBuffer::GetBlockDataSize();
    }
    return bytes;
}

} // namespace FileStoreActorDataLocal

MemRange FileStoreActor::Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                             const SecureString& key, const RequestOptions& options)
{
    PROFILE_FUNCTION();
    using namespace FileStoreActorDataLocal;
    CheckStarted();
    const std::size_t size = BufferSize(out);
    BlockStore::RequestTrace trace(tracer, operationCounter, "FileStoreActor::Get", id,
                                   static_cast<std::uint64_t>(size), offset);
    return AwaitGetUnguarded(id, offset, key, options, out);
}

MemRange FileStoreActor::AwaitGetUnguarded(const INodeId& id, std::uint64_t offset,
                                           const SecureString& key, const RequestOptions& options,
                                           BasicMutableBuffer* out)
{
    using namespace FileStoreActorDataLocal;
    const Started started = CheckStarted();
    const std::size_t size = BufferSize(out);
    PreparedGetOperation prepared =
        started.core->PrepareGetRequest(id, offset, size, key, options, std::nullopt);
    const std::uint64_t fileSize = prepared.operation.fileSize;
    OffsetInterval range;
    if (offset < fileSize)
    {
        range = OffsetInterval{offset, offset + std::min<std::uint64_t>(size, fileSize - offset)};
    }
    if (prepared.request)
    {
        GetRequest& request = *prepared.request;
        BlockStore::BlockStorePrefetcher::CachedResult cached =
            started.prefetcher->GetCached(&request);
        if (!cached.blocks.empty())
        {
            // The cached blocks live in the memory cache only until this fiber next waits.
            started.core->ProcessCachedBlocks(cached.blocks, range, out);
            started.prefetcher->NotifyCachedHit(&request, cached);
        }
        if (cached.remainder)
        {
            GetRequest* const remainder = cached.remainder.get();
            started.core->OfferOutput(remainder, range, out);
            const BlockVector fetched = started.prefetcher->FetchAndFillCache(remainder);
            const std::uint32_t firstFetched = remainder->blocks.first;
            auto copy = [&] {
                started.core->ProcessFetchedBlocks(fileSize, offset, firstFetched,
                                                   PointersTo(fetched), out, remainder);
            };
            // The fetched blocks are this call's own, so a large copy out of them may run beside
            // the actor, which serves the reads of other files meanwhile instead of copying for
            // one file at a time.
            readCopier.Copy(*GetHost()->GetActorSystem(), size - InOutputBytes(*remainder), copy);
        }
    }
    return started.core->FinishGetOperation(id, offset, out, prepared.operation);
}

FileStoreBase::PutOutcome FileStoreActor::Put(const INodeId& id, MemRange data,
                                              std::uint64_t offset, const SecureString& key,
                                              const RequestOptions& options)
{
    PROFILE_FUNCTION();
    using namespace FileStoreActorDataLocal;
    const Started started = CheckStarted();
    BlockStore::RequestTrace trace(tracer, operationCounter, "FileStoreActor::Put", id,
                                   static_cast<std::uint64_t>(data.GetSize()), offset);
    AwaitFinishPendingTruncation(started, id, key);
    if (data.GetSize() == 0)
    {
        const auto lock = LockBlocks(id, MetadataOnlyBlocks);
        PreparedPutOperation prepared =
            started.core->PreparePutWithoutBlocksOperation(id, offset, key, options);
        started.prefetcher->Put(&prepared.request);
        started.core->UpdateLocalMetadata(id, prepared.operation);
        FollowHeldTruncation(started, id);
        return OutcomeOf(options, prepared.request);
    }
    // An end past 2^64 would wrap around to a small offset: it is past every block just as well.
    if (data.GetSize() > std::numeric_limits<std::uint64_t>::max() - offset)
    {
        THROW_EXCEPTION(FileTooBigException());
    }
    const OffsetInterval range{offset, offset + data.GetSize()};
    const BlockInterval blocks = started.core->ToValidatedBlockInterval(range);
    const auto lock = LockBlocks(id, blocks);
    BlockVector boundary = AwaitGetPartialBoundaryBlocks(id, range, key, options);
    PreparedPutOperation prepared = started.core->PreparePutWithBlocksOperation(
        id, data, key, options, range, std::move(boundary));
    started.prefetcher->Put(&prepared.request);
    started.core->UpdateLocalMetadata(id, prepared.operation);
    FollowHeldTruncation(started, id);
    return OutcomeOf(options, prepared.request);
}

void FileStoreActor::FollowHeldTruncation(const Started& started, const INodeId& id)
{
    PendingTruncations* const pending = started.pendingTruncations.get();
    if (pending == nullptr || !pending->IsHeld(id))
    {
        return;
    }
    // A start after a kill cuts the file to its record's size: the record follows the file's
    // growth since the cut, so that what was written after it is kept.
    FileMetadata metadata{};
    if (started.core->GetMetadata(id, &metadata) && pending->Find(id) != metadata.size)
    {
        pending->Begin(id, metadata.size);
    }
}

BlockVector FileStoreActor::AwaitGetPartialBoundaryBlocks(const INodeId& id,
                                                          const OffsetInterval& range,
                                                          const SecureString& key,
                                                          const RequestOptions& options)
{
    const GetRequestPtrs requests =
        CheckStarted().core->CreatePartialBoundaryRequests(id, range, key, options);
    if (requests.empty())
    {
        return {};
    }
    return AwaitFetchBlocks(id, requests);
}

BlockVector FileStoreActor::AwaitFetchBlocks(const INodeId& id, const GetRequestPtrs& requests)
{
    using namespace FileStoreActorDataLocal;
    const Started started = CheckStarted();
    const std::uint32_t lastFirst = requests.empty() ? 0 : requests.back()->blocks.first;
    BlockStore::RequestTrace trace(tracer, operationCounter, "FileStoreActor::AwaitFetchBlocks", id,
                                   lastFirst);
    // Each request asks for one block: its answer's block moves straight into the result.
    BlockVector blocks;
    blocks.reserve(requests.size());
    for (const auto& request : requests)
    {
        BlockVector answer = started.prefetcher->Get(request.get());
        if (!answer.empty())
        {
            blocks.push_back(std::move(answer.front()));
        }
    }
    return blocks;
}

void FileStoreActor::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    using namespace FileStoreActorDataLocal;
    CheckStarted();
    BlockStore::RequestTrace trace(tracer, operationCounter, "FileStoreActor::Delete", id);
    const auto lock = LockBlocks(id, AllBlocks);
    DeleteUnguarded(id);
}

void FileStoreActor::DeleteUnguarded(const FileId& id)
{
    const Started started = CheckStarted();
    // Whatever became of the records, the cached ones must not outlive the deletion.
    const ScopedAction invalidate(
        [&started, &id] { ExecuteSafe([&] { started.core->InvalidateCache({id}); }); });
    // Both steps run: a chain that holds no block of the file must not keep its records alive.
    try
    {
        started.prefetcher->Delete(id);
    }
    catch (const InvalidKeyException&)
    {}
    try
    {
        started.core->Delete(id);
    }
    catch (const InvalidKeyException&)
    {}
    if (started.pendingTruncations)
    {
        // A record left behind is dropped at the next start, which finds no file for it.
        ExecuteSafe([&] { started.pendingTruncations->Clear(id); });
    }
}

void FileStoreActor::SetEndOfFile(const INodeId& id, std::uint64_t size, const SecureString& key)
{
    PROFILE_FUNCTION();
    using namespace FileStoreActorDataLocal;
    const Started started = CheckStarted();
    BlockStore::RequestTrace trace(tracer, operationCounter, "FileStoreActor::SetEndOfFile", id,
                                   size);
    AwaitFinishPendingTruncation(started, id, key);
    FileMetadata metadata{};
    GetFileMetadata(id, &metadata);
    if (size >= metadata.size)
    {
        Put(id, MemRange(), size, key, RequestOption::None);
        return;
    }
    const auto lock = LockBlocks(id, AllBlocks);
    bool holdSize = false;
    if (size != 0)
    {
        // The new size reaches others through the global record, so the blocks it covers must be
        // stored below first: others would otherwise read it over their old content or over
        // nothing. A flush that fails refuses the shortening before anything is cut, unless the
        // file holds nothing that is not stored below. While the store is away the cut goes on
        // here as writes do (refusing it would stop offline work), and its new size waits in the
        // data cache for the blocks below it.
        std::exception_ptr failed;
        bool paused = false;
        try
        {
            started.prefetcher->Flush({id});
        }
        catch (const ObjectFlushPausedException&)
        {
            paused = true;
        }
        catch (...)
        {
            // Looked at outside the handler: the question waits for the data cache.
            failed = std::current_exception();
        }
        if (failed && MayHoldUnstoredData(id))
        {
            std::rethrow_exception(failed);
        }
        holdSize = paused && MayHoldUnstoredData(id);
    }
    AwaitTruncateLocked(started, id, size, metadata.creationTime, key, holdSize);
}

bool FileStoreActor::MayHoldUnstoredData(const INodeId& id)
{
    const ActorRef dataCache = FindActor("DataCache");
    if (!dataCache)
    {
        return true;
    }
    bool dirty = true;
    ExecuteSafe([&] {
        dirty =
            AwaitCall(GetCurrentPriority(), dataCache, &BlockStore::CacheControl::GetDirtyObjects)
                .contains(id);
    });
    return dirty;
}

bool FileStoreActor::HoldTruncationUntilStored(const INodeId& id,
                                               const FileMetadataOperation& operation)
{
    const ActorRef dataCache = FindActor("DataCache");
    if (!dataCache)
    {
        return false;
    }
    // A cache that cannot answer holds nothing: the size then goes out at once, as it used to.
    bool held = false;
    ExecuteSafe([&] {
        held = AwaitCall(GetCurrentPriority(), dataCache,
                         &BlockStore::CacheControl::HoldTruncationUntilStored, id, operation);
    });
    return held;
}

void FileStoreActor::AwaitTruncateLocked(const Started& started, const INodeId& id,
                                         std::uint64_t size, std::uint64_t createTime,
                                         const SecureString& key, bool holdSize)
{
    BlockVector fetched;
    if (std::optional<GetRequest> request = started.core->CreateTruncateGetRequest(id, size, key))
    {
        fetched = started.prefetcher->Get(&*request);
    }
    PreparedTruncateOperation prepared =
        started.core->PrepareTruncateOperation(id, size, createTime, key, &fetched);
    PendingTruncations* const pending = started.pendingTruncations.get();
    const bool leftByEarlierRun = pending != nullptr && pending->FindLeftByEarlierRun(id);
    // A record whose size still waits in the data cache is that truncation's only safeguard
    // against a kill, until this one has given the file a size.
    const std::optional<std::uint64_t> heldBefore =
        pending != nullptr && pending->IsHeld(id) ? pending->Find(id) : std::nullopt;
    if (pending != nullptr)
    {
        pending->Begin(id, size);
    }
    std::exception_ptr refused;
    try
    {
        started.prefetcher->Truncate(&prepared.request);
    }
    catch (...)
    {
        // Kept to be cleared outside the handler: the clearing waits for the store.
        refused = std::current_exception();
    }
    if (refused)
    {
        // The common failure, the store below refusing the cut (an outage), comes before
        // anything is cut: the file is as it was and must stay so, not be cut at the next start.
        // A truncation carried over from an earlier run has given the file its new size already
        // and keeps its record until its chain is cut.
        if (pending != nullptr && heldBefore)
        {
            ExecuteSafe([&] { pending->Begin(id, *heldBefore); });
        }
        else if (pending != nullptr && !leftByEarlierRun)
        {
            ExecuteSafe([&] { pending->Clear(id); });
        }
        std::rethrow_exception(refused);
    }
    DEBUG_POINT("FileStore.SetEndOfFile.chainCut");
    prepared.operation.truncate = true;
    if (holdSize)
    {
        // This node sees the new size at once; others see it when the data cache has stored the
        // blocks below it and sends it on (UpdateGlobalMetadata). The record stays until then.
        started.core->TruncateLocalMetadata(id, prepared.operation);
        // Marked before the cache is asked: the cache may send the size on before the answer
        // is back, and its release must then find the record to clear.
        if (pending != nullptr)
        {
            pending->Hold(id);
        }
        if (HoldTruncationUntilStored(id, prepared.operation))
        {
            return;
        }
    }
    // A shortening goes to the global record directly, and the flag drops the local one.
    started.core->UpdateGlobalMetadata(id, prepared.operation);
    if (pending != nullptr)
    {
        pending->Clear(id);
    }
}

void FileStoreActor::AwaitFinishPendingTruncation(const Started& started, const INodeId& id,
                                                  const SecureString& key)
{
    using namespace FileStoreActorDataLocal;
    if (!started.pendingTruncations || !started.pendingTruncations->Find(id))
    {
        return;
    }
    const auto lock = LockBlocks(id, AllBlocks);
    const std::optional<std::uint64_t> size = started.pendingTruncations->Find(id);
    // A held truncation's chain is cut already; its size is on its way through the data cache.
    if (!size || started.pendingTruncations->IsHeld(id))
    {
        return;
    }
    FileMetadata metadata{};
    if (!started.core->GetMetadata(id, &metadata) || metadata.size != *size)
    {
        started.pendingTruncations->Clear(id);
        return;
    }
    // A size the start kept to this node stays so through the redo, until the data cache has
    // stored the blocks below it.
    AwaitTruncateLocked(started, id, *size, metadata.creationTime, key,
                        started.pendingTruncations->IsWithheld(id));
}

void FileStoreActor::HandOverWithheldTruncations(const Started& started)
{
    using namespace FileStoreActorDataLocal;
    PendingTruncations* const pending = started.pendingTruncations.get();
    if (pending == nullptr)
    {
        return;
    }
    for (const FileId& id : pending->GetWithheld())
    {
        try
        {
            const auto lock = LockBlocks(id, AllBlocks);
            const std::optional<std::uint64_t> size = pending->Find(id);
            FileMetadata metadata{};
            // A change of the file meanwhile redid the truncation, which took the size on.
            if (!size || !pending->IsWithheld(id) || !started.core->GetMetadata(id, &metadata))
            {
                continue;
            }
            const FileMetadataOperation operation = TruncationTo(metadata, *size);
            if (HoldTruncationUntilStored(id, operation))
            {
                continue;
            }
            started.core->UpdateGlobalMetadata(id, operation);
            // The record stays: the chain cut may not have finished, and the file's next change
            // redoes it.
            pending->EndWithholding(id);
        }
        catch (const std::exception& error)
        {
            GetLogger().Log(LogLevel::Error, "Handing the cut-short truncation of ", id,
                            " to the data cache failed: ", error.what());
        }
    }
}

FileMetadataOperation FileStoreActor::TruncationTo(const FileMetadata& metadata, std::uint64_t size)
{
    FileMetadataOperation operation(metadata.creationTime,
                                    static_cast<std::uint64_t>(NowNanoseconds()), size, size,
                                    metadata.tieringData);
    operation.truncate = true;
    return operation;
}

void FileStoreActor::CarryOverPendingTruncations(FileStore& store, PendingTruncations& pending)
{
    const Logger& log = GetLogger();
    const std::size_t dropped = pending.Load();
    if (dropped != 0)
    {
        log.Log(LogLevel::Warning, "Dropped ", dropped, " unreadable pending-truncation records");
    }
    const bool withDataCache = static_cast<bool>(FindActor("DataCache"));
    for (const auto& [id, size] : pending.GetAll())
    {
        try
        {
            FileMetadata metadata{};
            if (!store.GetMetadata(id, &metadata) || metadata.size < size)
            {
                // Deleted or cut further since: that change cut the chain past this size too.
                pending.Clear(id);
                continue;
            }
            // The size was this node's alone when the process ended, held for the blocks below
            // it (PendingTruncations::Hold), or the blocks below are still dirty in the data
            // cache: in both cases others must not see it before those blocks are stored. The
            // cache is not open yet; it is asked once it is (HandOverWithheldTruncations).
            const FileMetadataOperation operation = TruncationTo(metadata, size);
            if (withDataCache)
            {
                store.TruncateLocalMetadata(id, operation);
                pending.Withhold(id);
            }
            else
            {
                store.UpdateGlobalMetadata(id, operation);
            }

            log.Log(LogLevel::Warning, "The truncation of ", id, " to ", size,
                    " bytes was cut short by the end of the process: the file has that size now",
                    withDataCache ? ", for others once the blocks below it are stored" : "",
                    "; its blocks past it are cut at its next change");
        }
        catch (const std::exception& error)
        {
            log.Log(LogLevel::Error, "Carrying through the cut-short truncation of ", id, " to ",
                    size, " bytes failed: ", error.what());
        }
    }
}

void FileStoreActor::SetUpdateTime(const INodeId& id, std::uint64_t time, const SecureString& key)
{
    PROFILE_FUNCTION();
    using namespace FileStoreActorDataLocal;
    const Started started = CheckStarted();
    BlockStore::RequestTrace trace(tracer, operationCounter, "FileStoreActor::SetUpdateTime", id,
                                   time);
    const auto lock = LockBlocks(id, MetadataOnlyBlocks);
    PreparedPutOperation prepared = started.core->PrepareUpdateTimeOperation(id, time, key);
    started.prefetcher->Put(&prepared.request);
    started.core->UpdateLocalMetadata(id, prepared.operation);
}

void FileStoreActor::FlushAll()
{
    PROFILE_FUNCTION();
    CheckStarted().prefetcher->FlushAll();
}

void FileStoreActor::Flush(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    CheckStarted().prefetcher->Flush(ids);
}

MemRange FileStoreActor::GetWithinSize(const INodeId& id, BasicMutableBuffer* out,
                                       std::uint64_t offset, const SecureString& key,
                                       const RequestOptions& options, std::uint64_t* size)
{
    return ReadWithinSize(*this, *this, id, out, offset, key, options, size);
}

bool FileStoreActor::GetFileMetadata(const INodeId& id, FileMetadata* metadata)
{
    PROFILE_FUNCTION();
    if (metadata == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("No metadata record to fill"));
    }
    return CheckStarted().core->GetMetadata(id, metadata);
}

BlockStore::BlockRangeLocks::Guard FileStoreActor::LockBlocks(const FileId& id,
                                                              const BlockInterval& blocks)
{
    return blockLocks.Lock(ExtendedObjectId(id, ExtendedObjectId::LiveSnapshotId), blocks);
}

} // namespace FileStore
