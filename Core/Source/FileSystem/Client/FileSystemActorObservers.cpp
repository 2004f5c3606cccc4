// The file-system actor as an observer of the components below it: remote metadata updates
// turned into file-system notifications, what each notification changes, the block cache's and
// the metadata store's reports, stale metadata and the hub heartbeat.

#include "Actors/ActorStoppedException.h"
#include "Actors/SingleOperation.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Client/DirtyPathsCache.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/SharesNotificationHandlerBase.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <utility>
#include <vector>

namespace FileSystemActorObserversLocal {

constexpr std::uint8_t RemoteDeleteKind = 2;

// The link ids of the directories whose forward records the updates delete. A record whose
// value cannot be read is left out: the file-system manager reports it when the batch is turned
// into notifications.
std::vector<LinkId> DeletedDirectories(const NodeKvHelper& helper,
                                       const MetaStoreTransaction& updates)
{
    std::vector<LinkId> directories;
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : updates)
    {
        if (!update || update->kind != RemoteDeleteKind ||
            !NodeKvHelper::FwdBase::IsFwdKey(update->key) || !update->previousValue ||
            update->previousValue->IsEmpty())
        {
            continue;
        }
        try
        {
            std::uint8_t type = 0;
            helper.GetFwdHelper().ParseValue(
                *update->previousValue,
                FwdEntryFields(nullptr, nullptr, nullptr, &type, nullptr, nullptr));
            if (type == static_cast<std::uint8_t>(FsEntry::Type::Directory))
            {
                directories.push_back(helper.GetFwdHelper().GetLinkId(*update->previousValue));
            }
        }
        catch (const std::exception&)
        {}
    }
    return directories;
}

bool IsUsageType(FsNotificationType type)
{
    switch (type)
    {
    case FsNotificationType::DataSizeChanged:
    case FsNotificationType::EntriesNumberChanged:
    case FsNotificationType::UsedStorageChanged:
    case FsNotificationType::ExternalFilesSizeChanged:
    case FsNotificationType::ExternalFilesCountChanged:
        return true;
    default:
        return false;
    }
}

} // namespace FileSystemActorObserversLocal

void FileSystemActor::OnRemoteUpdates(MetaStoreTransaction transaction)
{
    PROFILE_FUNCTION();
    for (const LinkId& directory :
         FileSystemActorObserversLocal::DeletedDirectories(*nodeKvHelper, transaction))
    {
        inFlightDirectories.insert(directory);
    }
    if (!remoteUpdates)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    remoteUpdates->Async(std::make_unique<MetaStoreTransaction>(std::move(transaction)));
}

void FileSystemActor::ProcessChanges(std::unique_ptr<MetaStoreTransaction> changes)
{
    PROFILE_FUNCTION();
    // The batch's own directories leave the set however it ends: a deletion that the manager
    // folds into a move, or a batch that fails, would otherwise keep its directory there and
    // hide every later deletion below it.
    const std::vector<LinkId> directories =
        FileSystemActorObserversLocal::DeletedDirectories(*nodeKvHelper, *changes);
    const ScopedAction forget([this, &directories] {
        for (const LinkId& directory : directories)
        {
            inFlightDirectories.erase(directory);
        }
    });

    std::vector<std::unique_ptr<FsNotification>> notifications =
        attributeManager->GetNotifications(*changes);
    std::vector<std::unique_ptr<FsNotification>> entries =
        fileSystemManager->GetNotifications(*changes, &inFlightDirectories);
    notifications.insert(notifications.end(), std::make_move_iterator(entries.begin()),
                         std::make_move_iterator(entries.end()));

    for (std::unique_ptr<FsNotification>& notification : notifications)
    {
        // Subscriptions are gone once the actor stops: nothing more reaches the host then.
        if (metaStoreSubscriptions.empty())
        {
            return;
        }
        // One notification that fails must not cost the others their path-cache clears and
        // usage counters.
        ExecuteGuarded([&] { OnMetadataNotification(std::move(notification)); },
                       [this](const std::exception_ptr& error) {
                           if (GetLogger().IsEnabled(LogLevel::Warning))
                           {
                               GetLogger().Log(LogLevel::Warning,
                                               "Failed to process a remote notification: ",
                                               ExceptionToString(error, "*** "));
                           }
                       });
    }
}

void FileSystemActor::OnMetadataNotification(std::unique_ptr<FsNotification> notification)
{
    PROFILE_FUNCTION();
    if (notification == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("Null filesystem notification"));
    }
    const FsNotificationType type = notification->type;
    if (type > FsNotificationType::ExternalFilesCountChanged)
    {
        THROW_EXCEPTION(InvalidArgumentException("Unknown filesystem notification type"),
                        static_cast<int>(type));
    }
    if (FileSystemActorObserversLocal::IsUsageType(type))
    {
        const auto value =
            static_cast<std::int64_t>(NotificationAs<StatsNotification>(*notification).value);
        switch (type)
        {
        case FsNotificationType::DataSizeChanged:
            fileSystemHelper->SetDataSize(value);
            break;
        case FsNotificationType::EntriesNumberChanged:
            fileSystemHelper->SetEntriesCount(value);
            break;
        case FsNotificationType::UsedStorageChanged:
            fileSystemHelper->SetStorageSize(value);
            break;
        case FsNotificationType::ExternalFilesSizeChanged:
            fileSystemHelper->SetExternalFilesSize(value);
            break;
        default:
            fileSystemHelper->SetExternalFilesCount(value);
            break;
        }
        return;
    }

    // Pinning follows the remote change as a message of its own, and only while roots exist.
    if (pinningManager->HasPinnedRoots() &&
        (type == FsNotificationType::Metadata || type == FsNotificationType::PathMoved ||
         type == FsNotificationType::FileIdDeleted ||
         (type == FsNotificationType::PathChanged &&
          CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4)))
    {
        PostFsNotification(NotificationAs<FileNotification>(*notification).fileId, type);
    }

    if (sharesHandler->IsShareRelevant(*notification))
    {
        if (type == FsNotificationType::PathMoved)
        {
            const auto& moved = NotificationAs<PathMovedNotificationBase>(*notification);
            PostShareMoved(moved.fileId, moved.oldParentId, moved.newParentId);
        }
        else
        {
            PostShareEntryChanged(NotificationAs<FileNotification>(*notification).fileId);
        }
    }

    if (type == FsNotificationType::PathChanged || type == FsNotificationType::PathMoved ||
        type == FsNotificationType::PathDeleted)
    {
        pathManager->InvalidatePathCache();
        if (dirtyPaths)
        {
            dirtyPaths->OnNotification(*notification);
        }
    }

    // A deleted id means nothing to the host; the notifier exists from the start on.
    if (type <= FsNotificationType::Attribute && notifications)
    {
        notifications->Notify(std::move(notification));
    }
}

void FileSystemActor::OnFileDirty(const FileId& id)
{
    PROFILE_FUNCTION();
    if (dirtyPaths)
    {
        dirtyPaths->AddFile(id);
    }
}

void FileSystemActor::OnFileClean(const FileId& id)
{
    PROFILE_FUNCTION();
    if (dirtyPaths)
    {
        dirtyPaths->RemoveFile(id);
    }
}

void FileSystemActor::OnFileUnpinned(const FileId& id)
{
    PROFILE_FUNCTION();
    // From version 4 on a remote change repins the file through its notification.
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        pinningManager->RepinIfPinned(id);
    }
}

void FileSystemActor::OnAllUnpinned()
{
    PROFILE_FUNCTION();
    if (pinningManager->HasPinnedRoots())
    {
        pinningManager->RepinAll();
    }
}

void FileSystemActor::OnStaleMetadataDetected()
{
    PROFILE_FUNCTION();
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice,
                        "Detected stale metadata in file index. Unpinning all data...");
    }
    pinningManager->OnSyncStarted();
    staleFullSyncPending = CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4;
    if (UnpinAllCachedData() && GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, "Unpinned all pinned data.");
    }
}

void FileSystemActor::OnStaleMetadataInvalidated()
{
    PROFILE_FUNCTION();
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        // Older filespaces hold pinning back from the pinning manager's start, and after a
        // detected stale index, until their synchroniser reports this: it must always end that
        // hold. Taken as the newer versions' invalidation, it would meet the hold in progress,
        // do nothing, and leave every pin waiting for good.
        if (GetLogger().IsEnabled(LogLevel::Notice))
        {
            GetLogger().Log(LogLevel::Notice, "Cleared stale metadata from file index.");
        }
        pinningManager->OnSyncFinished();
        return;
    }
    // One at a time: the steps suspend, and a second report meanwhile must not interleave them.
    singleOperation->AwaitBegin();
    const ScopedAction end([this] { singleOperation->End(); });
    // A synchronisation already under way repins when it ends; the one a detected stale index
    // started ends with this report, and nothing else would let pinning go on.
    if (pinningManager->IsSyncInProgress() && !std::exchange(staleFullSyncPending, false))
    {
        return;
    }
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice,
                        "Received all metadata invalidated notification. Unpinning all data...");
    }
    pinningManager->OnSyncStarted();
    // The synchronisation ends however the unpinning went: left begun, it would hold pinning
    // back and turn every later report away.
    ExecuteWithAwaitingCleanup(
        [this] {
            UnpinAllCachedData();
            if (GetLogger().IsEnabled(LogLevel::Notice))
            {
                GetLogger().Log(LogLevel::Notice, "Unpinned all pinned data.");
            }
        },
        [this] { pinningManager->OnSyncFinished(); });
    RefreshMetadataRanges(GetMetadataRanges());
    hostOs->NotifyAllInvalidated();
}

void FileSystemActor::OnRangeEvicted(TupleRange range)
{
    PROFILE_FUNCTION();
    if (nodeKvHelper->GetRangeHelper().RangeMatches(range))
    {
        const FileId id = fileMetadataKvHelper->GetFileId(range.begin);
        hostOs->NotifyEntryEvicted(id);
        if (dirtyPaths)
        {
            dirtyPaths->UpdateFilePath(id);
        }
    }
    else if (NodeKvHelper::FwdBase::IsFwdKey(range.begin))
    {
        pathManager->InvalidatePathCache();
    }
}

void FileSystemActor::OnHeartbeatChanged(bool online)
{
    PROFILE_FUNCTION();
    hostOs->OnHostFlagB(online);
}
