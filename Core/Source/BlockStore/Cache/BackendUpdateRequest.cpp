#include "BlockStore/Cache/BackendUpdateRequest.h"

#include "Actors/Actor.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/Interfaces/CacheCollaborators.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/EventTracer.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <exception>
#include <optional>
#include <utility>

namespace BlockStore {

BackendUpdateRequest::BackendUpdateRequest(CacheBase* cache, const PageDescriptor& page,
                                           std::chrono::steady_clock::time_point startTime)
    : cache(cache)
    , page(page)
    , startTime(startTime)
    , metadataUpdate(0, 0, 0, 0, TieringData{})
{}

ExtendedObjectId BackendUpdateRequest::GetObjectId() const
{
    return ExtendedObjectId(page.objectId, static_cast<std::int32_t>(page.snapshotId));
}

bool BackendUpdateRequest::HasPageChanged() const
{
    CacheMapperBase* pageMap = cache->GetPageMap();
    const PageDescriptor mapped = pageMap->LookupPage(page.pageId);
    if (mapped.pageId != page.pageId || mapped.objectId != page.objectId ||
        mapped.snapshotId != page.snapshotId || mapped.blockId != page.blockId)
    {
        return true;
    }
    const std::uint64_t dirtyTime = pageMap->GetDirtyTime(page.pageId);
    return dirtyTime == 0 || dirtyTime != page.modTime;
}

BackendUpdateRequest::~BackendUpdateRequest()
{
    // The page file's thread may still be writing into the block.
    if (read && !read->IsReady())
    {
        read->SetThen([kept = std::move(reading)](FutureMessage*) {});
    }
}

void BackendUpdateRequest::LogLoadFailure() const
{
    Logger& logger = cache->GetLogger();
    logger.Log(LogLevel::Error, "Loading page ", page.pageId, " from cache failed:");
    logger.Log(LogLevel::Error, "Object id = ", GetObjectId(), ", blockId = ", page.blockId,
               ", stored size = ", page.storedBytes);
}

FutureRef<void> BackendUpdateRequest::Send()
{
    if (!StartRead())
    {
        return nullptr;
    }
    return FinishSend();
}

bool BackendUpdateRequest::StartRead()
{
    if (!PrepareRead())
    {
        return false;
    }
    try
    {
        read = cache->GetPageStore()->LoadBeside(page.pageId, 0, &reading->buffer.GetRawBuffer());
    }
    catch (const std::exception&)
    {
        LogLoadFailure();
        throw;
    }
    return true;
}

void BackendUpdateRequest::StartReads(const std::vector<BackendUpdateRequest*>& prepared)
{
    if (prepared.empty())
    {
        return;
    }
    std::vector<CacheStoreControl::PageLoad> loads;
    loads.reserve(prepared.size());
    for (const BackendUpdateRequest* request : prepared)
    {
        loads.push_back({request->page.pageId, &request->reading->buffer.GetRawBuffer()});
    }
    std::vector<FutureRef<std::uint64_t>> futures;
    try
    {
        futures = prepared.front()->cache->GetPageStore()->LoadPagesBeside(loads);
    }
    catch (const std::exception&)
    {
        prepared.front()->LogLoadFailure();
        throw;
    }
    for (std::size_t i = 0; i < prepared.size(); ++i)
    {
        prepared[i]->read = std::move(futures[i]);
    }
}

bool BackendUpdateRequest::PrepareRead()
{
    const AwaitableBlockRangeGuard lock =
        cache->LockBackend(GetObjectId(), BlockInterval(page.blockId, page.blockId + 1));
    if (HasPageChanged())
    {
        return false;
    }
    reading = std::make_shared<Block>(static_cast<std::int32_t>(page.blockId), BlockBuffer());
    try
    {
        // Read with room in front: the object's header is then written just before the block
        // and the block goes out from where it was read, not copied behind the header.
        reading->buffer.AllocateRawBufferWithRoom(page.storedBytes, BlockBuffer::UploadRoom);
    }
    catch (const std::exception&)
    {
        LogLoadFailure();
        throw;
    }
    return true;
}

FutureRef<void> BackendUpdateRequest::FinishSend()
{
    Logger& logger = cache->GetLogger();
    try
    {
        const FutureRef<std::uint64_t> loading = read;
        cache->GetPageStore()->FinishLoad(loading, page.pageId, page.storedBytes);
    }
    catch (const std::exception&)
    {
        LogLoadFailure();
        throw;
    }
    std::optional<AwaitableBlockRangeGuard> lock;
    lock.emplace(cache->LockBackend(GetObjectId(), BlockInterval(page.blockId, page.blockId + 1)));
    Block block = std::move(*reading);
    reading.reset();
    if (HasPageChanged())
    {
        return nullptr;
    }

    // A damaged aux area or "metadata" entry cannot be uploaded, and the page fails its checksum
    // the same way on every pass.
    FileMetadataOperation operation(0, 0, 0, 0, TieringData{});
    bool sound = false;
    try
    {
        sound =
            cache->VerifyChecksum(page.checksum, block) && block.GetMetadataOperation(operation);
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Error, "Damaged aux area of ", page, ": ", error.what());
    }
    if (!sound)
    {
        // It holds the only copy of an acknowledged write: discarding it would bring back the
        // block's older content from below without a word to the reader. It stays, its reads
        // fail, and a write of the block replaces it.
        logger.Log(
            LogLevel::Error, "Dirty page ", page,
            " fails its check: it is kept and not uploaded until the block is written again");
        pageDamaged = true;
        return nullptr;
    }

    sentModTime = page.modTime;
    metadataUpdate = operation;
    // Every upload passes here: formatting the page for a record that is dropped cost more than
    // the page's bookkeeping.
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Sending a backend update for ", page);
    }
    sentBytes += page.storedBytes;
    block.RemoveMetadataOperation();
    BlockVector blocks;
    blocks.push_back(std::move(block));
    // Every upload is held below until the write-back has the file's last dirty page up and asks
    // for the commit: which put reaches the store last is not known here (they run beside each
    // other down the chain), and others must see the file's blocks change together.
    putRequest = std::make_unique<PutRequest>(page.objectId, std::move(blocks), SecureString(),
                                              PutRequest::MORE_OF_FILE_FOLLOWS);
    CacheBase::FlushingPagesTable& flushingPages = cache->GetFlushingPages();
    const bool hadEntry = flushingPages.Contains(page.pageId);
    const CacheBase::FlushingState before = flushingPages.Get(page.pageId);
    flushingPages.Set(page.pageId, CacheBase::FlushingState::Sent);

    lock.reset();
    Actor* actor = cache->GetActorContext();
    try
    {
        DEBUG_POINT("Cache.BackendUpdateRequest.sending");
        return CallMethodAsync(*actor, actor->GetCurrentPriority(), cache->GetActorRef(),
                               &BlockStoreBase::Put, putRequest.get());
    }
    catch (...)
    {
        // A call that fails to build sends nothing, and no tracked upload will end the page's
        // state: left as sent, the page would never be picked again and its file's flush would
        // never end. Only the state this send set goes back.
        if (flushingPages.Get(page.pageId) == CacheBase::FlushingState::Sent)
        {
            if (hadEntry)
            {
                flushingPages.Set(page.pageId, before);
            }
            else
            {
                flushingPages.Erase(page.pageId);
            }
        }
        throw;
    }
}

void BackendUpdateRequest::OnUpdateFinished(const FutureRef<void>& future)
{
    Logger& logger = cache->GetLogger();
    try
    {
        future->Get();
        DEBUG_POINT("Cache.BackendUpdateRequest.uploadAnswered");
        // The request may wait for the other uploads of its file: only the versions the store
        // placed its block at are still needed, not the block.
        if (putRequest)
        {
            putRequest->blocks.clear();
        }
        if (logger.IsEnabled(LogLevel::Trace))
        {
            logger.Log(LogLevel::Trace, "Backend update for ", page, " succeeded. ");
        }
        outcome = Outcome::Succeeded;
    }
    catch (const DependentOperationException& error)
    {
        logger.Log(LogLevel::Debug, "Backend update for ", page,
                   " failed because of other operation: ", error.what());
        outcome = Outcome::FailedByOtherOperation;
    }
    catch (const InternalErrorException& error)
    {
        logger.Log(LogLevel::Error, "Backend update for ", page, " failed: ", error.what());
        outcome = Outcome::Failed;
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Debug, "Backend update for ", page, " failed: ", error.what());
        outcome = Outcome::Failed;
        // The write-back tells these apart: retrying them at once cannot succeed.
        localFault = BackendFaultTracker::Classify(error);
        failureText = CurrentExceptionToString("", ExceptionDetails::Brief);
    }
    catch (...)
    {
        logger.Log(LogLevel::Debug, "Backend update for ", page, " failed: unknown error");
        outcome = Outcome::Failed;
    }
    completed = true;
}

void BackendUpdateRequest::MarkFailedDueToPreviousFailures(const BackendUpdateRequest& other)
{
    if (other.page.objectId != page.objectId)
    {
        return;
    }
    if (!failedDueToPreviousFailures)
    {
        cache->GetLogger().Log(LogLevel::Debug, "Backend update for ", page,
                               " marked as failed due to previous failures.");
    }
    failedDueToPreviousFailures = true;
}

void BackendUpdateRequest::Complete()
{
    CacheBase::FlushingPagesTable& flushingPages = cache->GetFlushingPages();
    const std::uint64_t pageId = page.pageId;
    ScopedAction dropFromTable([&flushingPages, pageId] { flushingPages.Erase(pageId); });
    if (!ApplyMetadata())
    {
        return;
    }
    TransactionScope scope(cache->GetTransactionContext());
    RecordCompletion();
    scope.Commit();
    OnCompletionCommitted();
}

bool BackendUpdateRequest::IsUploadKept() const
{
    return completed && outcome == Outcome::Succeeded &&
           cache->GetFlushingPages().Get(page.pageId) != CacheBase::FlushingState::Removed;
}

bool BackendUpdateRequest::ApplyMetadata()
{
    if (!completed || outcome != Outcome::Succeeded)
    {
        return false;
    }
    Logger& logger = cache->GetLogger();
    try
    {
        if (cache->GetFlushingPages().Get(page.pageId) == CacheBase::FlushingState::Removed)
        {
            logger.Log(LogLevel::Debug, "Backend update for ", page, " with metadata update ",
                       metadataUpdate, " discarded because the page was deleted or truncated.");
            return false;
        }
        EventTracer* tracer = cache->GetEventTracer();
        if (tracer != nullptr && tracer->IsRecording())
        {
            tracer->Trace(std::string("BackendUpdateRequest::Complete"),
                          std::string("updateGlobalMetadata"), page.objectId.ToString(),
                          page.blockId, metadataUpdate.blockSize, metadataUpdate.fileSize);
        }
        cache->GetFileNodeUpdater()->UpdateGlobalMetadata(page.objectId, metadataUpdate);
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Warning, "Backend update for ", page,
                   " failed to update global metadata with ", metadataUpdate, ": ", error.what());
        return false;
    }
    return true;
}

void BackendUpdateRequest::RecordCompletion()
{
    const CacheBase::FlushingState state = cache->GetFlushingPages().Get(page.pageId);
    if (state != CacheBase::FlushingState::Removed && putRequest && !putRequest->versions.empty())
    {
        CacheMapperBase* pageMap = cache->GetPageMap();
        PageDescriptor mapped = pageMap->LookupPage(page.pageId);
        const Version& placed = putRequest->versions.front().version;
        if (mapped.pageId == page.pageId && mapped.objectId == page.objectId &&
            mapped.snapshotId == page.snapshotId && mapped.blockId == page.blockId &&
            mapped.version != placed)
        {
            mapped.version = placed;
            pageMap->UpdatePageVersion(mapped);
        }
    }
    CleanupFlushingPage(state);
}

void BackendUpdateRequest::OnCompletionCommitted()
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - startTime);
    cache->AddBackendWriteTime(static_cast<std::uint64_t>(elapsed.count()));
    cache->OnBackendWriteCompleted();
}

void BackendUpdateRequest::CleanupFlushingPage(CacheBase::FlushingState state) const
{
    EventTracer* tracer = cache->GetEventTracer();
    if (tracer != nullptr && tracer->IsRecording())
    {
        tracer->Trace(std::string("BackendUpdateRequest::CleanupFlushingPage"),
                      page.objectId.ToString(), page.blockId, page.pageId, page.modTime,
                      page.storedBytes, page.version.ToString(), page.checksum,
                      static_cast<std::uint32_t>(page.pinned), static_cast<std::uint32_t>(state));
    }
    if (state == CacheBase::FlushingState::KeepDirty || state == CacheBase::FlushingState::Removed)
    {
        return;
    }
    DEBUG_POINT("Cache.BackendUpdateRequest.beforeDirtyCleanup");
    CacheMapperBase* pageMap = cache->GetPageMap();
    // Marking clean removes the page id's dirty record whatever time it holds, and the unlock
    // makes the id's page evictable: were the state not to tell of a write of the page (a page id
    // freed and used again, or written in place), the new content would be lost with its page.
    // Only the content this upload carried, still dirty at its time, turns clean.
    if (pageMap->GetDirtyTime(page.pageId) != page.modTime)
    {
        return;
    }
    pageMap->MarkPagesClean({page});
    const PageDescriptor mapped = pageMap->LookupPage(page.pageId);
    // A page the map no longer holds has left the allocator's locked set with its removal.
    if (mapped.pageId == page.pageId && !mapped.pinned)
    {
        cache->GetAllocator()->Unlock({mapped});
        cache->ReleasePages(1);
    }
}

} // namespace BlockStore
