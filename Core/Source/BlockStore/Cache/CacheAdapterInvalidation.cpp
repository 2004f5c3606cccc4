#include "Actors/ActorHost.h"
#include "Actors/ActorState.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/InvalidationIntervalsRequest.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Metadata/FileNodeManagerBase.h"

#include <memory>

// The invalidations the store below reports, and their processing on this actor.

namespace BlockStore {

namespace CacheAdapterInvalidationLocal {

// The file store drops what it caches of the file at this priority, ahead of ordinary work.
constexpr MessagePriority fileStoreInvalidationPriority = 5;

} // namespace CacheAdapterInvalidationLocal

void CacheAdapter::Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted)
{
    const ActorHost* host = GetHost();
    if (!IsServing() || host == nullptr || host->GetState() != ActorState::Running)
    {
        return;
    }
    // The cache may be disabled and released while this waits for the file store.
    const std::shared_ptr<Cache> serving = cache;
    serving->OnInvalidateRequest();
    CountInvalidationForReads(fileId);
    const std::uint64_t ticket = invalidationBarrier->Acquire();
    ScopedAction release([this, ticket] { invalidationBarrier->Release(ticket); });
    const FutureRef<void> fileStoreReply = CallMethodAsync(
        *this, CacheAdapterInvalidationLocal::fileStoreInvalidationPriority, fileStore,
        &FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{fileId});
    if (deleted)
    {
        // Only the file's deletion drops what is dirty. A range short of the whole file comes
        // from a read that found a block undecodable, unawaited: a write of that block
        // acknowledged since is this node's only copy of it and must still go up.
        const bool wholeFile = blocks.first == 0 && blocks.end == WholeObjectBlockInterval.end;
        serving->InvalidateRange(fileId, blocks,
                                 wholeFile ? CacheBase::InvalidationStrategy::RemoveAllPages
                                           : CacheBase::InvalidationStrategy::KeepDirtyPages);
    }
    else
    {
        serving->AddInvalidation(fileId);
    }
    Await(fileStoreReply);
    OnFileUnpinned(fileId);
}

void CacheAdapter::AwaitInvalidations()
{
    if (GetCurrentPriority() != 0)
    {
        // Waiting at a higher priority would let it overtake the invalidations queued below it.
        AwaitCall(0, GetSelf().lock(), &BlockStoreInvalidate::AwaitInvalidations);
        return;
    }
    invalidationBarrier->Await();
}

void CacheAdapter::AwaitFileInvalidations(const VecINodeIds& fileIds)
{
    if (GetCurrentPriority() != 0)
    {
        AwaitCall(0, GetSelf().lock(), &BlockStoreInvalidate::AwaitFileInvalidations, fileIds);
        return;
    }
    invalidationBarrier->Await();
    if (IsServing())
    {
        const std::shared_ptr<Cache> serving = cache;
        serving->AwaitFileInvalidations(fileIds);
    }
}

std::list<BlockInterval> CacheAdapter::GetInvalidationIntervals(const INodeId& id)
{
    if (!IsServing())
    {
        THROW_EXCEPTION(CacheStoppedException(), id.ToString());
    }
    const std::shared_ptr<Cache> serving = cache;
    return InvalidationIntervalsRequest().AwaitGet(serving.get(), id);
}

void CacheAdapter::ProcessInvalidations()
{
    invalidationProcessingScheduled = false;
    if (IsServing())
    {
        const std::shared_ptr<Cache> serving = cache;
        serving->ProcessPersistedInvalidations();
    }
}

void CacheAdapter::ScheduleInvalidationProcessing(std::uint64_t delayMilliseconds)
{
    if (!IsServing() || invalidationProcessingScheduled)
    {
        return;
    }
    invalidationProcessingScheduled = true;
    SendToSelfAfter(delayMilliseconds, GetCurrentPriority(), &CacheInternal::ProcessInvalidations);
}

} // namespace BlockStore
