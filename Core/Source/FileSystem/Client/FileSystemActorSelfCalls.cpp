#include "Actors/Actor.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/PathManager.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <utility>

// Follow-up work posted to the actor itself runs as a message of its own, after the operation
// that posted it has answered; nothing waits for it and its failure is lost with its future.

void FileSystemActor::PostEntryDeleted(const FileId& id)
{
    CallMethodAsync(*this, DataPriority, GetSelf().lock(), &FileSystemSelf::OnEntryDeleted, id);
}

void FileSystemActor::PostEntryMoved(const FileSystemManagerBase::MoveEntryParams& moved)
{
    CallMethodAsync(*this, DataPriority, GetSelf().lock(), &FileSystemSelf::OnEntryMoved, moved);
}

void FileSystemActor::PostFsNotification(const FileId& id, FsNotificationType type)
{
    CallMethodAsync(*this, GetCurrentPriority(), GetSelf().lock(),
                    &FileSystemSelf::OnFsNotification, id, type);
}

void FileSystemActor::PostShareMoved(const FileId& id, const FileId& oldParentId,
                                     const FileId& newParentId)
{
    CallMethodAsync(*this, GetCurrentPriority(), GetSelf().lock(), &FileSystemSelf::OnShareMoved,
                    id, oldParentId, newParentId);
}

void FileSystemActor::PostShareEntryChanged(const FileId& id)
{
    CallMethodAsync(*this, GetCurrentPriority(), GetSelf().lock(),
                    &FileSystemSelf::OnShareEntryChanged, id);
}

void FileSystemActor::ScheduleInvalidatePathCache()
{
    const ActorRef self = GetSelf().lock();
    SendDelayed(PathCacheInvalidationMs, self,
                MakeCallQuery(GetCurrentPriority(), self, &FileSystemSelf::InvalidatePathCache));
}

void FileSystemActor::InvalidatePathCache()
{
    ExecuteSafe([paths = pathManager.get()] { paths->InvalidatePathCache(); });
    // Re-armed also after a failure: the cache must never stay for good.
    ScheduleInvalidatePathCache();
}

MetaStoreIndexBuilder FileSystemActor::GetPathIndexFunc()
{
    // One codec set, shared by both callables and freed with the last of them; it never
    // changes, so the store may call them from any thread.
    const std::shared_ptr<const NodeKvHelper> helper = NodeKvHelper::Create(FilespaceVersion());
    MetaStoreIndexBuilder index;
    index.filter = [helper](const ConstTuple& key) { return NodeKvHelper::BwdBase::IsBwdKey(key); };
    index.builder = [helper](const ConstKeyValue& record) {
        return helper->GetFwdHelper().MakeBwdKeyValue(record);
    };
    return index;
}

boost::filesystem::path FileSystemActor::GetNotificationEntryPath(const FileId& id)
{
    return pathManager->GetEntryPath(id);
}

std::string FileSystemActor::GetNotificationRootPoint() const
{
    return notificationRootPoint;
}

void FileSystemActor::ProcessNotification(std::unique_ptr<FsNotification> notification)
{
    if (notifications)
    {
        notifications->ProcessNotification(std::move(notification));
    }
}

FileMetadataTemplate FileSystemActor::GetTemplate(const FileId id)
{
    return templateProvider->GetTemplate(id);
}
