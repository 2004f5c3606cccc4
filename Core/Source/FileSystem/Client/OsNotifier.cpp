/*
 * Passes filesystem notifications on to the host, turning entry ids into paths on the way. Notify
 * checks and counts a record and gives it to the throttler, which is set up to bring it back
 * through ProcessNotification; Dispatch then picks the host call by type. Paths are looked up only
 * at that point, so they reflect the entry's state at processing time, not at the time of the
 * change. The counters are changed without a lock, so calls must not overlap.
 */
#include "FileSystem/Client/OsNotifier.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/FsUtils.h"
#include "Metadata/FileAttributeRecords.h"

#include <utility>

namespace OsNotifierLocal {

std::size_t TypeIndex(FsNotificationType type)
{
    return static_cast<std::size_t>(type);
}

} // namespace OsNotifierLocal

OsNotifier::OsNotifier(Actor& actor, Owner& owner, HostOS& host)
    : actor(actor)
    , owner(owner)
    , host(host)
    , throttler(&actor, actor.GetSelf().lock(),
                &FileSystemNotificationsControl::ProcessNotification, MaxInFlight)
{}

void OsNotifier::Notify(std::unique_ptr<FsNotification> notification)
{
    // While disabled, every record is dropped before any check, even a null one.
    if (!enabled)
    {
        return;
    }
    if (notification == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("Null filesystem notification"));
    }
    const std::size_t index = OsNotifierLocal::TypeIndex(notification->type);
    // The index addresses the counter arrays, which hold types 0 to 10; a larger value would write
    // past their end.
    if (index >= OsNotificationStatistics::TypeCount)
    {
        THROW_EXCEPTION(InvalidArgumentException("Unknown filesystem notification type"),
                        static_cast<int>(index));
    }
    // Counted before the hand-over, so that processing can never lower the count before it was
    // raised.
    ++statistics.queued[index];
    try
    {
        throttler.Async(std::move(notification));
    }
    catch (...)
    {
        // A record that was not accepted will never be processed.
        --statistics.queued[index];
        throw;
    }
}

void OsNotifier::ProcessNotification(std::unique_ptr<FsNotification> notification)
{
    if (notification == nullptr)
    {
        return;
    }
    const std::size_t index = OsNotifierLocal::TypeIndex(notification->type);
    const bool counted = index < OsNotificationStatistics::TypeCount;
    if (counted)
    {
        // Lowered before the dispatch, so a record that fails also leaves the queued count. Only a
        // dispatch that returns normally raises the processed count, and that includes records
        // skipped because their path could not be found.
        --statistics.queued[index];
    }
    try
    {
        Dispatch(*notification);
        if (counted)
        {
            ++statistics.processed[index];
        }
    }
    catch (...)
    {
        // The exception ends here: a record that fails is logged and given up, and the caller sees
        // a normal return.
        const Logger& log = actor.GetLogger();
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Error processing notification type=", index, ": ",
                    CurrentExceptionToString());
        }
    }
}

void OsNotifier::Dispatch(const FsNotification& notification)
{
    std::string path;
    switch (notification.type)
    {
    case FsNotificationType::Metadata:
    {
        const auto& record = NotificationAs<MetadataNotification>(notification);
        if (FireOsNotification(record.fileId, path))
        {
            host.NotifyMetadataChanged(path);
        }
        break;
    }
    case FsNotificationType::PathChanged:
    {
        const auto& record = NotificationAs<PathChangedNotification>(notification);
        if (FireOsNotification(record.fileId, path))
        {
            host.NotifyFileChanged(path, record.fileId);
        }
        break;
    }
    case FsNotificationType::PathMoved:
    {
        const auto& record = NotificationAs<PathMovedNotificationBase>(notification);
        // The id already leads to the new place, so the old path is built from the old parent and
        // name. Moving x from folder a to folder b reports a/x as removed, then b/x as changed.
        // The two halves are independent: if the old parent cannot be resolved, the change is
        // still reported.
        ReportRemoval(record.fileId, record.oldParentId, record.name);
        if (FireOsNotification(record.fileId, path))
        {
            host.NotifyFileChanged(path, record.fileId);
        }
        break;
    }
    case FsNotificationType::PathDeleted:
    {
        const auto& record = NotificationAs<PathDelNotification>(notification);
        // A deleted entry can no longer be looked up by its id, so its path comes from the parent.
        ReportRemoval(record.fileId, record.parentId, record.name);
        break;
    }
    case FsNotificationType::Attribute:
    {
        const auto& record = NotificationAs<AttrNotification>(notification);
        if (FireOsNotification(record.fileId, path))
        {
            host.NotifyAttributeChanged(path, record.fileId, record.name);
        }
        break;
    }
    default:
        // Usage figures and deleted ids mean nothing to the host.
        break;
    }
}

void OsNotifier::ReportRemoval(const FileId& id, const FileId& parentId, const std::string& name)
{
    // Without a name the joined path would point at the parent folder and report that as removed.
    if (name.empty())
    {
        return;
    }
    std::string parentPath;
    if (!FireOsNotification(parentId, parentPath))
    {
        return;
    }
    host.NotifyFileRemoved(boost::filesystem::path(parentPath) / name, id);
}

void OsNotifier::Stop()
{
    // Read before the throttler stops, so the log can tell how many records were still waiting.
    const std::size_t queued = throttler.GetQueuedCount();
    if (queued != 0)
    {
        const Logger& log = actor.GetLogger();
        if (log.IsEnabled(LogLevel::Info))
        {
            log.Log(LogLevel::Info, "Discarding ", queued, " filesystem notifications on stop.");
        }
    }
    throttler.Stop();
}

OsNotificationStatistics OsNotifier::GetStatistics() const
{
    OsNotificationStatistics copy = statistics;
    // Filled in the copy only; the notifier's own record is left unchanged.
    copy.inFlight = static_cast<std::int32_t>(throttler.GetInFlight());
    return copy;
}

// Sends nothing itself: it resolves the id to a path below the root point and returns whether the
// caller should notify. The path is written only on success. A missing entry or denied access
// gives false; any other exception passes through to ProcessNotification, which logs it and does
// not count the record as processed.
bool OsNotifier::FireOsNotification(const FileId& id, std::string& path)
{
    const Logger& log = actor.GetLogger();
    try
    {
        const boost::filesystem::path entryPath = FsUtils::StripRootPoint(
            owner.GetNotificationRootPoint(), owner.GetNotificationEntryPath(id));
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "OsNotification for ", entryPath);
        }
        path = entryPath.string();
        return true;
    }
    catch (const InvalidKeyException&)
    {
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "FireOsNotification: cannot find fsEntryId: ", id,
                    " - the file could be already deleted. Skipping notification...");
        }
    }
    catch (const AuthorizationException&)
    {
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "FireOsNotification has no access to fsEntryId: ", id,
                    ". Skipping notification...");
        }
    }
    return false;
}
