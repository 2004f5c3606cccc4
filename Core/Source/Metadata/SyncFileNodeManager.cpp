#include "Metadata/SyncFileNodeManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/ProfileScope.h"

#include <string>
#include <utility>

SyncFileNodeManager::SyncFileNodeManager(ActorRef metaStore, Actor* owner,
                                         std::unique_ptr<FileNodeManager> manager)
    : manager(std::move(manager))
    , metaStore(std::move(metaStore))
    , mutex(owner)
{}

SyncFileNodeManager::~SyncFileNodeManager() = default;

template <typename Operation>
auto SyncFileNodeManager::UnderMutex(const FileId* id, Operation operation)
{
    mutex.Lock();
    if (id != nullptr)
    {
        busyId = *id;
        busyIdInvalidated = false;
    }
    // Runs on every way out, before the mutex passes to the next fiber: the operation may have
    // put the record set it read into the cache after an invalidation had dropped it.
    struct Release
    {
        ~Release()
        {
            if (self.busyId && self.busyIdInvalidated)
            {
                self.manager->InvalidateCache({*self.busyId});
            }
            self.busyId.reset();
            self.busyIdInvalidated = false;
            self.mutex.Unlock();
        }
        SyncFileNodeManager& self;
    } release{*this};
    return operation();
}

bool SyncFileNodeManager::GetFileMetadata(const INodeId& id, FileMetadata* metadata)
{
    const std::optional<FileNodeMetadataRecords> records = GetAllMetadataRecords(id);
    if (!records)
    {
        return false;
    }
    const FileMetadata effective = manager->GetEffectiveMetadata(*records);
    if (manager->IsTracing())
    {
        manager->GetEventTracer()->Trace(
            std::string("GetFileMetadata"), static_cast<std::uint32_t>(manager->GetNodeId()),
            std::string("Metadata"), id,
            static_cast<const ConstTuple&>(
                MakeTuple(effective.size, effective.creationTime, effective.updateTime)));
    }
    if (metadata != nullptr)
    {
        *metadata = effective;
    }
    return true;
}

void SyncFileNodeManager::Create(const FileId& id)
{
    PROFILE_FUNCTION();
    UnderMutex(&id, [&] { manager->Create(id); });
}

void SyncFileNodeManager::AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch)
{
    UnderMutex(&id, [&] { manager->AddCreation(id, std::move(batch)); });
}

void SyncFileNodeManager::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    UnderMutex(&id, [&] { manager->Delete(id); });
}

void SyncFileNodeManager::CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                                             const ObjectLayout::BasePointer& basePointer)
{
    PROFILE_FUNCTION();
    UnderMutex(&id, [&] { manager->CreateFromMetadata(id, metadata, basePointer); });
}

void SyncFileNodeManager::InvalidateCache(const VecINodeIds& ids)
{
    manager->InvalidateCache(ids);
    if (busyId)
    {
        for (const INodeId& id : ids)
        {
            if (id == *busyId)
            {
                busyIdInvalidated = true;
            }
        }
    }
}

void SyncFileNodeManager::UpdateLocalMetadata(const INodeId& id,
                                              const FileMetadataOperation& operation)
{
    if (operation.truncate)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("File size can only be truncated via a global update"), id);
    }
    UnderMutex(&id, [&] { manager->UpdateLocalMetadata(id, operation); });
}

void SyncFileNodeManager::UpdateGlobalMetadata(const INodeId& id,
                                               const FileMetadataOperation& operation)
{
    UnderMutex(&id, [&] { manager->UpdateGlobalMetadata(id, operation); });
}

void SyncFileNodeManager::TruncateLocalMetadata(const INodeId& id,
                                                const FileMetadataOperation& operation)
{
    UnderMutex(&id, [&] { manager->TruncateLocalMetadata(id, operation); });
}

bool SyncFileNodeManager::RecordAccessDay(const INodeId& id, const TieringData& access)
{
    // Every read of a day asks, and would otherwise queue behind each update of the file. The
    // cached set is the record as this node last read or wrote it (another node's change drops
    // it): a day not later than its day is on the record already.
    const std::optional<FileNodeMetadataRecords> cached = manager->FindInCache(id);
    if (cached && access.lastAccessDay <= cached->globalMetadata.tieringData.lastAccessDay)
    {
        return false;
    }
    // The manager looks at the record again under the mutex: an update may have landed while
    // this one waited.
    return UnderMutex(&id, [&] { return manager->RecordAccessDay(id, access); });
}

void SyncFileNodeManager::ClearLocalMetadata()
{
    UnderMutex(nullptr, [&] { manager->ClearLocalMetadata(); });
}

bool SyncFileNodeManager::IsCached(const INodeId& id)
{
    return manager->IsCached(id);
}

std::optional<FileNodeMetadataRecords> SyncFileNodeManager::GetAllMetadataRecords(const INodeId& id)
{
    if (std::optional<FileNodeMetadataRecords> cached = manager->FindInCache(id))
    {
        if (manager->IsTracing())
        {
            manager->GetEventTracer()->Trace(std::string("GetAllMetadataRecords"),
                                             static_cast<std::uint32_t>(manager->GetNodeId()),
                                             std::string("Cached"), id);
        }
        return cached;
    }
    // Another fiber may have loaded the set while this one waited: the manager looks again.
    return UnderMutex(&id, [&] { return manager->GetAllMetadataRecords(id); });
}
