/*
 * Wraps single file-system operations as awaited actor calls and builds a few larger steps from
 * them. Directory creation walks a path with an existence test, a create and a close for each
 * missing level, and the sorted listing orders what the actor returns. One further helper asks the
 * configuration manager, in the same awaited way, for a single setting. Nothing is cached, so each
 * call asks the actor again.
 */
#include "Audit/Utils/AuditFsHelpers.h"

#include "Actors/CallActor.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"

#include <algorithm>
#include <exception>

bool AwaitDirExists(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::DirExists, path);
}

bool AwaitFileExists(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::FileExists, path);
}

FsEntry AwaitGetEntry(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::GetEntry, path, static_cast<GetFlags::Type>(0));
}

FileId AwaitGetEntryId(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return AwaitGetEntry(fileSystem, path).fileId;
}

std::vector<FsEntry> AwaitListDir(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::ReadDir, path);
}

FileHandle AwaitCreateDir(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::CreateDir, path);
}

FileHandle AwaitCreateFile(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::Create, path, FileSystem::LockingOptions{});
}

FileHandle AwaitOpenForRead(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    // The final false is what keeps a missing file from being created.
    return CallActor(0, fileSystem, &FileSystem::Open, path, DesiredAccess::Read,
                     FileSystem::LockingOptions{}, false);
}

void AwaitClose(const ActorRef& fileSystem, const FileHandle& handle)
{
    CallActor(0, fileSystem, &FileSystem::Close, handle);
}

void AwaitMove(const ActorRef& fileSystem, const boost::filesystem::path& source,
               const boost::filesystem::path& destination, bool overwrite)
{
    CallActor(0, fileSystem, &FileSystem::Move, source, destination, overwrite);
}

void AwaitCreateDirectory(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    try
    {
        // The directory is created first and its handle closed at once. A failing close lands in
        // the same handler, so the line about a failed creation can also appear for a directory
        // that now exists.
        AwaitClose(fileSystem, AwaitCreateDir(fileSystem, path));
    }
    catch (const std::exception& error)
    {
        GetDefaultLogger().Log(LogLevel::Fatal, "Failed to create directory ", path, ": ",
                               error.what());
        // A bare throw keeps the exception's real type, which callers may need to tell errors
        // apart. An exception not derived from std::exception passes by without the log line.
        throw;
    }
}

void AwaitCreateDirectories(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    boost::filesystem::path prefix;
    // For "a/b/c" with "a" present, the prefixes are "a", "a/b" and "a/b/c": the first is skipped
    // and the other two are created, each after its parent. An empty path has no elements and
    // makes no call.
    for (const boost::filesystem::path& element : path)
    {
        prefix /= element;
        if (!AwaitDirExists(fileSystem, prefix))
        {
            AwaitCreateDirectory(fileSystem, prefix);
        }
    }
}

std::vector<FsEntry> AwaitReadDirSorted(const ActorRef& fileSystem,
                                        const boost::filesystem::path& path, ReadDirOrder order)
{
    std::vector<FsEntry> entries = AwaitListDir(fileSystem, path);
    // std::string compares its bytes as unsigned char, shorter prefix first.
    if (order == ReadDirOrder::Ascending)
    {
        std::sort(entries.begin(), entries.end(),
                  [](const FsEntry& a, const FsEntry& b) { return a.name < b.name; });
    }
    else
    {
        // The operands are swapped instead of the result being negated: a negated comparison would
        // be true for equal names, and std::sort requires a strict ordering.
        std::sort(entries.begin(), entries.end(),
                  [](const FsEntry& a, const FsEntry& b) { return b.name < a.name; });
    }
    return entries;
}

bool AwaitGetAuditFsEventsSetting(const ActorRef& configManager)
{
    const Config::SettingList settings =
        CallActor(0, configManager, &ConfigManagerBase::GetSettings, std::string("Audit"));
    for (const Config::Setting& setting : settings)
    {
        // Section and name are both compared, so the result does not rely on the manager returning
        // that section alone. The first match decides, and later duplicates are not looked at.
        if (setting.section == "Audit" && setting.name == "FsEvents")
        {
            return setting.AsBool();
        }
    }
    return false;
}
