#include "Support/FileSystem/RecordingBlockStores.h"

#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <utility>

namespace RecordingBlockStoresLocal {

// The barrier of both stores: re-sent to the actor itself at priority 0 and awaited there.
void AwaitAtDefaultPriority(Actor& actor)
{
    if (actor.GetCurrentPriority() != 0)
    {
        actor.AwaitCall(0, actor.GetSelf().lock(),
                        &BlockStore::BlockStoreInvalidate::AwaitInvalidations);
    }
}

} // namespace RecordingBlockStoresLocal

RecordingDataCache::RecordingDataCache(std::shared_ptr<CallLog> log, std::string name)
    : log(std::move(log))
    , name(std::move(name))
{}

void RecordingDataCache::Record(const std::string& operation)
{
    log->Record(name + "." + operation, GetCurrentPriority());
}

void RecordingDataCache::Initialize(std::shared_ptr<ActorRefBase>, std::weak_ptr<ActorRefBase>)
{
    Record("Initialize");
}

BlockStore::CacheInfo RecordingDataCache::GetCacheInfo()
{
    Record("GetCacheInfo");
    return cacheInfo;
}

BlockStore::CachePerformance RecordingDataCache::GetCachePerformance()
{
    Record("GetCachePerformance");
    return {};
}

void RecordingDataCache::EnableCache(CacheResetPolicy)
{
    Record("EnableCache");
}

void RecordingDataCache::DisableCache(FlushPolicy)
{
    Record("DisableCache");
}

void RecordingDataCache::ForceFlushAll()
{
    Record("ForceFlushAll");
}

void RecordingDataCache::ResizeToConfiguredSize()
{
    Record("ResizeToConfiguredSize");
}

void RecordingDataCache::DropCache()
{
    Record("DropCache");
}

BlockStore::PruneResult RecordingDataCache::PruneCache()
{
    Record("PruneCache");
    return {};
}

void RecordingDataCache::SetBackendPutLimit(unsigned int)
{
    Record("SetBackendPutLimit");
}

void RecordingDataCache::SetBackendGetLimit(unsigned int)
{
    Record("SetBackendGetLimit");
}

void RecordingDataCache::AddEnabledHandler(EnabledHandler handler)
{
    Record("AddEnabledHandler");
    for (const EnabledHandler& known : enabledHandlers)
    {
        if (known->IsEqual(*handler))
        {
            return;
        }
    }
    enabledHandlers.push_back(std::move(handler));
}

void RecordingDataCache::RemoveEnabledHandler(EnabledHandler handler)
{
    Record("RemoveEnabledHandler");
    std::erase_if(enabledHandlers,
                  [&](const EnabledHandler& known) { return known->IsEqual(*handler); });
}

std::unordered_set<FileId> RecordingDataCache::GetDirtyObjects()
{
    Record("GetDirtyObjects");
    return dirtyObjects;
}

bool RecordingDataCache::HoldTruncationUntilStored(const FileId& id,
                                                   const FileMetadataOperation& operation)
{
    Record("HoldTruncationUntilStored");
    heldTruncations.emplace_back(id, operation);
    return holdsTruncations;
}

void RecordingDataCache::Unpin(const FileId&)
{
    Record("Unpin");
}

void RecordingDataCache::ScheduleRepinAll()
{
    Record("ScheduleRepinAll");
}

std::uint64_t RecordingDataCache::GetPinnedPages(const ExtendedObjectId&)
{
    Record("GetPinnedPages");
    return 0;
}

void RecordingDataCache::UnpinAll()
{
    Record("UnpinAll");
}

void RecordingDataCache::EnableBackendWrites()
{
    Record("EnableBackendWrites");
}

void RecordingDataCache::DisableBackendWrites()
{
    Record("DisableBackendWrites");
}

void RecordingDataCache::Invalidate(const FileId&, BlockInterval, bool)
{
    Record("Invalidate");
}

void RecordingDataCache::InjectDependencyActors(ActorRefWeak)
{
    Record("InjectDependencyActors");
}

void RecordingDataCache::AwaitInvalidations()
{
    Record("AwaitInvalidations");
    RecordingBlockStoresLocal::AwaitAtDefaultPriority(*this);
}

void RecordingDataCache::AwaitFileInvalidations(const VecINodeIds&)
{
    Record("AwaitFileInvalidations");
}

RecordingLogStore::RecordingLogStore(std::shared_ptr<CallLog> log, std::string name)
    : log(std::move(log))
    , name(std::move(name))
{}

void RecordingLogStore::Record(const std::string& operation)
{
    log->Record(name + "." + operation, GetCurrentPriority());
}

void RecordingLogStore::Invalidate(const FileId&, BlockInterval, bool)
{
    Record("Invalidate");
}

void RecordingLogStore::InjectDependencyActors(ActorRefWeak)
{
    Record("InjectDependencyActors");
}

void RecordingLogStore::AwaitInvalidations()
{
    Record("AwaitInvalidations");
    RecordingBlockStoresLocal::AwaitAtDefaultPriority(*this);
}

void RecordingLogStore::AwaitFileInvalidations(const VecINodeIds&)
{
    Record("AwaitFileInvalidations");
}

BlockStore::LogStorePerformance RecordingLogStore::GetPerformance()
{
    Record("GetPerformance");
    return {};
}

void RecordingLogStore::FlushIOStats()
{
    Record("FlushIOStats");
}

RecordingBlockStage::RecordingBlockStage(ActorRef below)
    : below(std::move(below))
{}

ActorRef RecordingBlockStage::InsertBelow(ActorSystem& system, BlockStoreLayers& layers,
                                          BlockStoreLayer position, const std::string& name)
{
    ActorRef wrapped = layers.FindLowerBlockStore(position);
    if (!wrapped)
    {
        THROW_EXCEPTION(InvalidArgumentException("No block store below the position"));
    }
    std::size_t slot = static_cast<std::size_t>(position);
    while (layers.Get(static_cast<BlockStoreLayer>(--slot)) != wrapped)
    {}
    ActorRef stage = system.CreateActorOf(system.GetDefaultDispatcher(), name, [wrapped] {
        return std::make_unique<RecordingBlockStage>(wrapped);
    });
    layers.Set(static_cast<BlockStoreLayer>(slot), stage);
    return stage;
}

void RecordingBlockStage::Record(const std::string& operation, const ExtendedObjectId& id)
{
    Request request;
    request.operation = operation;
    request.priority = GetCurrentPriority();
    request.id = id;
    requests.push_back(std::move(request));
}

std::vector<BlockStore::Block> RecordingBlockStage::Get(BlockStore::GetRequest* request)
{
    Record("Get", request->id);
    requests.back().blocks = request->blocks;
    requests.back().flags = request->flags;
    return AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreBase::Get, request);
}

void RecordingBlockStage::Put(BlockStore::PutRequest* request)
{
    Record("Put", ExtendedObjectId(request->objectId));
    AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreBase::Put, request);
}

void RecordingBlockStage::Truncate(BlockStore::TruncateRequest* request)
{
    Record("Truncate", ExtendedObjectId(request->objectId));
    AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreBase::Truncate, request);
}

void RecordingBlockStage::Delete(const FileId& id)
{
    Record("Delete", ExtendedObjectId(id));
    AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreBase::Delete, id);
}

void RecordingBlockStage::FlushAll()
{
    Record("FlushAll", ExtendedObjectId());
    AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreBase::FlushAll);
}

void RecordingBlockStage::Flush(const VecINodeIds& ids)
{
    Record("Flush", ExtendedObjectId());
    AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreBase::Flush, ids);
}

void RecordingBlockStage::Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted)
{
    AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreInvalidate::Invalidate, fileId,
              blocks, deleted);
}

void RecordingBlockStage::InjectDependencyActors(ActorRefWeak upstream)
{
    // The store below tells the cache above of its invalidations directly.
    AwaitCall(GetCurrentPriority(), below,
              &BlockStore::BlockStoreInvalidate::InjectDependencyActors, upstream);
}

void RecordingBlockStage::AwaitInvalidations()
{
    AwaitCall(GetCurrentPriority(), below, &BlockStore::BlockStoreInvalidate::AwaitInvalidations);
}

void RecordingBlockStage::AwaitFileInvalidations(const VecINodeIds& fileIds)
{
    AwaitCall(GetCurrentPriority(), below,
              &BlockStore::BlockStoreInvalidate::AwaitFileInvalidations, fileIds);
}
