#include "BlockStore/Cache/CacheTruncateRequest.h"

#include "Actors/Actor.h"
#include "BlockStore/Cache/CacheRequestSupport.h"
#include "BlockStore/Cache/Interfaces/TruncateRequest.h"
#include "BlockStore/Cache/UpdateRequest.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "DevSupport/DebugPointManager.h"
#include "Metadata/FileMetadataOperation.h"

#include <atomic>
#include <limits>
#include <utility>

namespace BlockStore {

namespace CacheTruncateRequestLocal {

std::atomic<std::uint64_t> truncateSequence{0};

constexpr std::uint32_t lastIndex = std::numeric_limits<std::uint32_t>::max();

} // namespace CacheTruncateRequestLocal

using namespace CacheTruncateRequestLocal;

CacheTruncateRequest::CacheTruncateRequest(CacheBase* cache, const FileId& objectId,
                                           Block lastBlock)
    : cache(cache)
    , objectId(objectId)
    , lastBlock(std::move(lastBlock))
    , hasData(this->lastBlock.buffer.GetSize() != 0)
    , truncationPoint(static_cast<std::uint32_t>(this->lastBlock.index) + (hasData ? 1 : 0))
{}

void CacheTruncateRequest::AwaitExecute()
{
    RequestTrace trace(cache->GetEventTracer(), truncateSequence,
                       "CacheTruncateRequest::AwaitExecute", objectId.ToString(),
                       static_cast<std::uint32_t>(lastBlock.index),
                       static_cast<std::uint32_t>(hasData));
    // Checked before anything is cut: without its metadata change the truncation could not be
    // carried out below, and a data block without one would be discarded by its upload.
    FileMetadataOperation operation;
    if (!lastBlock.GetMetadataOperation(operation))
    {
        THROW_EXCEPTION(InvalidArgumentException("Truncated block has no meta update"), objectId,
                        lastBlock.index);
    }
    const ExtendedObjectId id(objectId);
    const BlockInterval tail{static_cast<std::uint32_t>(lastBlock.index), lastIndex};
    const AwaitableBlockRangeGuard frontend = cache->LockFrontend(id, tail);
    {
        // The store below is cut first, while the cache still holds the tail: cut the other way
        // round, a kill or a failure in between would leave the dirty blocks past the cut gone
        // from the cache and their older uploads below, which reads would then serve. The
        // backend lock spans the cut below, so that no upload of a tail block starts behind it
        // and brings the block back.
        const AwaitableBlockRangeGuard backend = cache->LockBackend(id, tail);
        // A failure from the check on leaves it pending, and done by processing from then on.
        ScopedAction release([this] {
            if (checkHeld)
            {
                cache->ReleaseBlockCheck(objectId);
            }
        });
        const std::uint64_t check = AwaitTruncateBelow();
        DEBUG_POINT("Cache.CacheTruncateRequest.cutBelow");
        cache->RemovePages(id, BlockInterval{truncationPoint, lastIndex});
        checkHeld = false;
        cache->WithdrawBlockCheck(objectId, check);
    }
    DEBUG_POINT("Cache.CacheTruncateRequest.pagesRemoved");
    if (hasData)
    {
        AwaitWriteBlock(&lastBlock);
        Logger& log = cache->GetLogger();
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "Cache Truncate: ", objectId, " written last block ",
                    lastBlock.index);
        }
    }
    else
    {
        WriteMetadataOperation();
    }
}

void CacheTruncateRequest::WriteMetadataOperation()
{
    Logger& log = cache->GetLogger();
    if (log.IsEnabled(LogLevel::Trace))
    {
        log.Log(LogLevel::Trace, "Cache Truncate: ", objectId, " from block ", lastBlock.index);
    }
    FileMetadataOperation operation;
    if (!lastBlock.GetMetadataOperation(operation))
    {
        THROW_EXCEPTION(InvalidArgumentException("Truncated block has no meta update"), objectId,
                        lastBlock.index);
    }
    Block metadataBlock = MetadataOperationUtils::MakeMetadataBlock(operation);
    AwaitWriteBlock(&metadataBlock);
}

void CacheTruncateRequest::AwaitWriteBlock(Block* block)
{
    UpdateParams params;
    params.objectId = objectId;
    params.blocks = block;
    params.blockCount = 1;
    params.truncateWrite = true;
    params.pin = false;
    // The frontend lock of the whole tail is held already.
    params.lockFrontend = false;
    UpdateRequest request(cache, params);
    request.AwaitExecute();
}

std::uint64_t CacheTruncateRequest::AwaitTruncateBelow()
{
    BlockVector blocks;
    blocks.emplace_back(static_cast<std::int32_t>(truncationPoint), BlockBuffer());
    TruncateRequest request(objectId, std::move(blocks));
    // The cut commits what is held below of the file, the parked pages' layout with it, which
    // must be there then.
    cache->AwaitHeldLayout(objectId);
    const std::uint64_t parked = cache->GetParkedGeneration(objectId);
    if (parked != 0)
    {
        // Committed on its own and forgotten before the cut: a record still kept after the cut
        // (a kill before its erasure) would give the layout back at the next start with blocks
        // that the cut removed, and once another node has committed the file, nothing below
        // could tell them from blocks that were never stored, so they would come back.
        Actor::AwaitCallAtCurrentPriority(cache->GetActorRef(), &BlockStoreBase::Flush,
                                          VecINodeIds{objectId});
        cache->OnHeldLayoutCommitted(objectId, parked);
    }
    // The clean pages past the cut hold blocks that the store below has no more once the cut is
    // there: a kill before their removal would leave them to be served after the next start,
    // where every other node reads the file as cut. The check that start does first drops them
    // (dirty pages stay and go up again, as they were). A failed cut leaves it pending: the cut
    // may have been stored all the same.
    const std::uint64_t check = cache->PersistBlockCheck(objectId);
    checkHeld = true;
    Actor::AwaitCallAtCurrentPriority(cache->GetActorRef(), &BlockStoreBase::Truncate, &request);
    DEBUG_POINT("Cache.CacheTruncateRequest.truncatedBelow");
    return check;
}

} // namespace BlockStore
