#include "Actors/ResumableActor.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "Metadata/FileMetadataOperation.h"
#include "Metadata/FileNodeManagerBase.h"

#include <exception>
#include <limits>
#include <utility>

namespace BlockStore {

namespace CacheAdapterBlockOpsLocal {

// Blocks that leave the cache stage downwards or upwards never carry their file-metadata change:
// below, the log store would store it inside the object; above, the stages have no use for it.
template <typename Blocks>
void StripMetadata(Blocks& blocks)
{
    for (Block& block : blocks)
    {
        block.RemoveMetadataOperation();
    }
}

// Every block of a file, for dropping all of its cached pages.
constexpr BlockInterval WholeFile{0, std::numeric_limits<std::uint32_t>::max()};

} // namespace CacheAdapterBlockOpsLocal

using namespace CacheAdapterBlockOpsLocal;

void CacheAdapter::Put(PutRequest* request)
{
    PROFILE_FUNCTION();
    CacheOperationGuard operation(*guard);
    MetadataOperationUtils::CheckBlocks(*request, false);
    FileMetadataOperation change;
    if (!request->blocks.back().GetMetadataOperation(change))
    {
        THROW_EXCEPTION(InvalidArgumentException("No metadata update in the put request"));
    }
    if (IsServing())
    {
        // The write-back applies the change once it uploaded the blocks.
        cache->Update(request);
        return;
    }
    StripMetadata(request->blocks);
    AwaitCall(GetCurrentPriority(), downstream, &BlockStoreBase::Put, request);
    UpdateGlobalMetadata(request->objectId, change);
}

std::vector<Block> CacheAdapter::Get(GetRequest* request)
{
    PROFILE_FUNCTION();
    const bool fetchOnly = request->HasFlag(GetRequest::FETCH_ONLY);
    if (request->HasFlag(GetRequest::REMOTE_CACHE_DEST))
    {
        // A read for the remote cache passes by the local one, and so by its enable and disable.
        if (request->HasFlag(GetRequest::PIN_BLOCKS))
        {
            THROW_EXCEPTION(
                AssertionFailedException("Cannot use REMOTE_CACHE_DEST with PIN_BLOCKS"));
        }
        std::vector<Block> blocks =
            AwaitCall(GetCurrentPriority(), downstream, &BlockStoreBase::Get, request);
        StripMetadata(blocks);
        return fetchOnly ? std::vector<Block>() : std::move(blocks);
    }
    const FileId file = request->id.fileId;
    if (IsServing())
    {
        // The file's pending persisted invalidations go first, so that nothing stale is served.
        const std::shared_ptr<Cache> serving = cache;
        serving->AwaitFileInvalidations(VecINodeIds{file});
    }
    CacheOperationGuard operation(*guard);
    if (IsServing())
    {
        ReadTableEntry& entry = readTable[file];
        ++entry.reads;
        const std::uint32_t startCount = entry.invalidations;
        std::vector<Block> blocks;
        std::exception_ptr error;
        try
        {
            blocks = cache->Retrieve(request);
        }
        catch (...)
        {
            error = std::current_exception();
        }
        CompleteRead(file, startCount, !error && request->cacheMissBlocks == 0);
        if (error)
        {
            std::rethrow_exception(error);
        }
        return blocks;
    }
    if (fetchOnly)
    {
        return {};
    }
    std::vector<Block> blocks =
        AwaitCall(GetCurrentPriority(), downstream, &BlockStoreBase::Get, request);
    StripMetadata(blocks);
    return blocks;
}

void CacheAdapter::CountInvalidationForReads(const FileId& id)
{
    const auto found = readTable.find(id);
    if (found != readTable.end())
    {
        ++found->second.invalidations;
    }
}

void CacheAdapter::CompleteRead(const FileId& id, std::uint32_t startCount, bool clean)
{
    const auto found = readTable.find(id);
    if (found == readTable.end())
    {
        return;
    }
    const std::uint32_t invalidations = found->second.invalidations;
    if (--found->second.reads == 0)
    {
        readTable.erase(found);
    }
    // A read that loaded blocks while the file was invalidated may have brought in the blocks
    // as they were before the change; only a new invalidation of the whole file is sure to
    // drop them.
    if (invalidations == startCount || clean || !IsServing())
    {
        return;
    }
    GetLogger().Log(LogLevel::Debug, "Scheduling an invalidation for ", id,
                    " after Get completion");
    try
    {
        cache->AddInvalidation(id);
    }
    catch (...)
    {
        GetLogger().Log(LogLevel::Fatal, "Failed to schedule an invalidation for ", id, ": ",
                        ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
    }
}

void CacheAdapter::Truncate(TruncateRequest* request)
{
    PROFILE_FUNCTION();
    CacheOperationGuard operation(*guard);
    MetadataOperationUtils::CheckBlocks(*request, true);
    if (IsServing())
    {
        cache->Truncate(request);
        return;
    }
    StripMetadata(request->blocks);
    AwaitCall(GetCurrentPriority(), downstream, &BlockStoreBase::Truncate, request);
}

void CacheAdapter::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    CacheOperationGuard operation(*guard);
    if (IsServing())
    {
        cache->InvalidateRange(id, WholeFile, CacheBase::InvalidationStrategy::RemoveAllPages);
    }
    AwaitCall(GetCurrentPriority(), downstream, &BlockStoreBase::Delete, id);
}

void CacheAdapter::FlushAll()
{
    PROFILE_FUNCTION();
    DoFlushAll(false);
}

void CacheAdapter::ForceFlushAll()
{
    DoFlushAll(true);
}

void CacheAdapter::DoFlushAll(bool force)
{
    CacheOperationGuard operation(*guard);
    // A page-file cache keeps its dirty data across restarts; only a forced flush uploads it now.
    if (IsServing() && (force || !cache->IsPersistent()))
    {
        cache->FlushAll();
    }
    try
    {
        AwaitCall(GetCurrentPriority(), downstream, &BlockStoreBase::FlushAll);
    }
    catch (...)
    {
        // The flush below commits the layout changes it holds for the write-back, and a failed
        // commit drops them.
        if (IsServing())
        {
            cache->ReleaseHeldUploads(nullptr);
        }
        throw;
    }
}

void CacheAdapter::Flush(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    CacheOperationGuard operation(*guard);
    if (IsServing())
    {
        cache->Flush(ids);
    }
    try
    {
        AwaitCall(GetCurrentPriority(), downstream, &BlockStoreBase::Flush, ids);
    }
    catch (...)
    {
        if (IsServing())
        {
            cache->ReleaseHeldUploads(&ids);
        }
        throw;
    }
}

void CacheAdapter::ClearLocalMetadata()
{
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::ClearLocalMetadata);
}

void CacheAdapter::UpdateLocalMetadata(const FileId& id, const FileMetadataOperation& operation)
{
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::UpdateLocalMetadata,
              id, operation);
}

void CacheAdapter::UpdateGlobalMetadata(const FileId& id, const FileMetadataOperation& operation)
{
    try
    {
        AwaitCall(GetCurrentPriority(), fileStore,
                  &FileStore::FileNodeManagerBase::UpdateGlobalMetadata, id, operation);
    }
    catch (const InvalidKeyException&)
    {
        // The file has no global record: it may be gone, and then so must be its blocks.
        SendToSelf(GetCurrentPriority(), &MetadataCleanup::CleanupMetadata, id, operation);
        throw;
    }
}

void CacheAdapter::CleanupMetadata(const FileId& id, const FileMetadataOperation& operation) const
{
    ResumableActor& self = *CurrentActor();
    const bool exists = self.AwaitCall(GetCurrentPriority(), fileStore,
                                       &FileStore::FileNodeManagerBase::GetFileMetadata, id,
                                       static_cast<FileMetadata*>(nullptr));
    if (exists)
    {
        return;
    }
    GetLogger().Log(LogLevel::Warning, "Put tried to do update global metadata with ", operation,
                    " but the file ", id, " does not exist! Deleting in blockstore.");
    CallMethodAsync(self, GetCurrentPriority(), GetSelf().lock(), &BlockStoreBase::Delete, id);
}

} // namespace BlockStore
