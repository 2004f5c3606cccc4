/*
 * Turns each host call that carries a change into one or more records and passes them to the
 * registered observers. The file and metadata calls go through DispatchFileChange, attribute
 * changes build their own record, and both end in Dispatch, the single place where observers are
 * notified. The combined visible-paths call reuses the public notify methods, so its records look
 * the same as those of single changes.
 */
#include "FileSystem/Client/OSXHost.h"

#include "Common/FileSpace/FilespaceContext.h"
#include "DevSupport/DebugPointManager.h"

#include <chrono>
#include <memory>
#include <thread>

void OSXHost::NotifyFileChanged(const boost::filesystem::path& path, const FileId& id)
{
    DispatchFileChange(FileSystemFileChangeData::Changed, path, id);
}

void OSXHost::NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id)
{
    DispatchFileChange(FileSystemFileChangeData::Removed, path, id);
}

void OSXHost::NotifyMetadataChanged(const boost::filesystem::path& path)
{
    DispatchFileChange(FileSystemFileChangeData::MetadataChanged, path, FileId::Nil());
    DispatchFileChange(FileSystemFileChangeData::MetadataRefreshed, path, FileId::Nil());
}

void OSXHost::NotifyAttributeChanged(const boost::filesystem::path& path, const FileId& id,
                                     const std::string& attributeName)
{
    FileSystemChangedArgs args;
    args.type = FileSystemChangedArgs::AttributeChange;
    args.data = std::make_shared<FileSystemAttributeChangeData>(path.string(), id, attributeName);
    Dispatch(args);
}

void OSXHost::NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                        const std::vector<std::string>& added)
{
    // Older filespaces show no per-share paths; the root refresh alone brings the view up to
    // date there, and it is also what callers with two empty lists rely on.
    if (CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V6)
    {
        // Removals go first, so a path in both lists ends as changed, not removed. Two removed
        // paths and one added path give five records, counting the two of the root refresh below.
        for (const std::string& path : removed)
        {
            NotifyFileRemoved(path, FileId::Nil());
        }
        for (const std::string& path : added)
        {
            NotifyFileChanged(path, FileId::Nil());
        }
    }
    // The empty path stands for the root.
    NotifyMetadataChanged(boost::filesystem::path());
}

void OSXHost::RegisterObserver(const std::shared_ptr<FileSystemChangeHandler>& handler)
{
    observers.Add(handler);
}

void OSXHost::DeregisterObserver(const std::shared_ptr<FileSystemChangeHandler>& handler)
{
    observers.Remove(handler);
}

// The args type is FileChange for every kind; observers tell a change from a removal or a metadata
// record by the kind inside the data.
void OSXHost::DispatchFileChange(std::uint8_t kind, const boost::filesystem::path& path,
                                 const FileId& id)
{
    FileSystemChangedArgs args;
    args.type = FileSystemChangedArgs::FileChange;
    args.data = std::make_shared<FileSystemFileChangeData>(kind, path.string(), id);
    Dispatch(args);
}

void OSXHost::Dispatch(const FileSystemChangedArgs& args)
{
    // The delay applies to each record and blocks the calling thread, so one NotifyMetadataChanged
    // call then takes at least 200 ms.
    if (IsDebugConditionSet("SlowDownNotificationSend"))
    {
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Sleeping before sending notification...");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    observers.Notify(args);
}
