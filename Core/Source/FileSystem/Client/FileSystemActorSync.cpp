// How the file-system actor makes the filespace durable and current, and what it reports about
// itself. The actor holds no data of its own that needs flushing: every step is a call to another
// actor, and what these operations fix is the order of those calls. A synchronisation pushes the
// pending writes down, exchanges the metadata with the hub, then waits at the block chain's
// barriers so that what the exchange invalidated has been dropped before it returns.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "DevSupport/DebugPointManager.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "FileSystem/Locking/FileLockingAudit.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Metadata/FileNodeManagerBase.h"

#include <algorithm>

namespace FileSystemActorSyncLocal {

// Lets a test order the metadata exchange before the cache flush of a full sync.
const char* const SyncMetaDataBeforeCache = "SyncMetaDataBeforeCache";

} // namespace FileSystemActorSyncLocal

FsStats FileSystemActor::GetStatistics()
{
    PROFILE_FUNCTION();
    FsStats stats = CalculateStatistics();
    stats.size = fileSystemHelper->GetSize();
    return stats;
}

FsStats FileSystemActor::CalculateStatistics() const
{
    FsStats stats;
    // Later versions keep the counts with the usage statistics; walking a large tree for them
    // would cost a read of every directory.
    if (CurrentFilespaceContext().GetFilespaceVersion() > FilespaceVersion::V3)
    {
        return stats;
    }
    pathManager->VisitChildren(path(), true, [&stats](FsEntry* entry) {
        switch (entry->type)
        {
        case FsEntry::Type::File:
            ++stats.files;
            break;
        case FsEntry::Type::Directory:
            ++stats.directories;
            break;
        case FsEntry::Type::Link:
            ++stats.links;
            break;
        default:
            THROW_EXCEPTION(AssertionFailedException("Invalid FsEntry::Type"));
        }
    });
    return stats;
}

void FileSystemActor::FlushAll()
{
    PROFILE_FUNCTION();
    FlushMetadataAndFiles(nullptr);
}

void FileSystemActor::Flush(const FileHandle& handle)
{
    PROFILE_FUNCTION();
    const std::vector<FileId> ids{handle.fileId};
    FlushMetadataAndFiles(&ids);
}

void FileSystemActor::SyncAll()
{
    PROFILE_FUNCTION();
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Sync requested...");
    }
    Flush();
    if (IsDebugConditionSet(FileSystemActorSyncLocal::SyncMetaDataBeforeCache))
    {
        SynchronizeMetadata();
        AwaitCall(GetCurrentPriority(), metaStore, &TupleKeyStore::Flush);
    }
    FlushDataCache();
    FlushLogStoreRecords();
    SynchronizeMetadata();
    AwaitPendingInvalidations();
    AwaitCall(GetCurrentPriority(), metaStore, &TupleKeyStore::Flush);
    fileLocking->Sync();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Sync completed.");
    }
}

void FileSystemActor::Sync(const std::vector<FileId>& ids)
{
    PROFILE_FUNCTION();
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Sync requested for ", ids, " ...");
    }
    FlushMetadataAndFiles(&ids);
    SynchronizeMetadata();
    AwaitPendingInvalidations();
    // What the exchange brought may change these files: the next read takes it.
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::InvalidateCache,
              ids);
    AwaitCall(GetCurrentPriority(), metaStore, &TupleKeyStore::Flush);
    fileLocking->Sync();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Sync completed for ", ids);
    }
}

void FileSystemActor::SyncFolder(const FileId& folderId, SyncDirection direction)
{
    PROFILE_FUNCTION();
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Sync requested for folder ", folderId, " ...");
    }
    std::vector<FileId> files;
    pathManager->VisitChildren(folderId, false, [&files](FsEntry* child) {
        if (child->type == FsEntry::Type::File)
        {
            files.push_back(child->fileId);
        }
    });
    if (direction == SyncDirection::Push)
    {
        FlushMetadataAndFiles(&files);
    }
    SynchronizeMetadata();
    if (direction == SyncDirection::Pull)
    {
        AwaitPendingInvalidations();
        AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::InvalidateCache,
                  files);
    }
    else if (direction == SyncDirection::Push)
    {
        AwaitCall(GetCurrentPriority(), metaStore, &TupleKeyStore::Flush);
    }
    fileLocking->Sync();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Sync completed for folder ", folderId);
    }
}

void FileSystemActor::SuspendSync()
{
    PROFILE_FUNCTION();
    if (synchronizer)
    {
        AwaitCall(GetCurrentPriority(), synchronizer, &SynchronizerControl::SuspendSync);
    }
}

void FileSystemActor::ResumeSync()
{
    PROFILE_FUNCTION();
    if (synchronizer)
    {
        AwaitCall(GetCurrentPriority(), synchronizer, &SynchronizerControl::ResumeSync);
    }
}

FileSystemPerformance FileSystemActor::GetPerformance()
{
    PROFILE_FUNCTION();
    if (notifications)
    {
        const OsNotificationStatistics statistics = notifications->GetStatistics();
        performance.notifActive = static_cast<std::uint32_t>(std::max(statistics.inFlight, 0));
        std::copy(statistics.processed.begin(), statistics.processed.end(),
                  performance.notifProcessedByKind.begin());
        std::transform(statistics.queued.begin(), statistics.queued.end(),
                       performance.notifPendingByKind.begin(), [](std::int32_t queued) {
                           return static_cast<std::uint32_t>(std::max(queued, 0));
                       });
    }
    const PathCacheStats cache = pathManager->GetCacheStats();
    performance.actorBlock = {cache.hits, cache.misses, cache.invalidated, cache.clears,
                              cache.failures};
    return performance;
}

FileLockingAuditResult FileSystemActor::AuditFileLocks(ListLocksPolicy policy)
{
    PROFILE_FUNCTION();
    // The holders' names come from the telemetry; without it there is nothing to audit against.
    if (!telemetryClient)
    {
        return FileLockingAuditResult();
    }
    FileLockingAudit audit(fileLocking.get(), telemetryClient, pathManager.get());
    FileLockingAuditResult result = audit.AuditFileLocks(policy);
    // Entries without a path first, then paths component by component.
    const auto byPath = [](const FileLockAuditEntry& first, const FileLockAuditEntry& second) {
        if (!first.path || !second.path)
        {
            return !first.path && second.path;
        }
        return std::lexicographical_compare(
            first.path->begin(), first.path->end(), second.path->begin(), second.path->end(),
            [](const path& one, const path& other) { return one.string() < other.string(); });
    };
    std::sort(result.fileLocks.begin(), result.fileLocks.end(), byPath);
    std::sort(result.parentLocks.begin(), result.parentLocks.end(), byPath);
    return result;
}
