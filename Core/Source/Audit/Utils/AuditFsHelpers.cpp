#include "Audit/Utils/AuditFsHelpers.h"

#include "Actors/CallActor.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/FileSystem.h"

#include <algorithm>

bool AwaitDirExists(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::DirExists, path);
}

FileId AwaitGetEntryId(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    const FsEntry entry =
        CallActor(0, fileSystem, &FileSystem::GetEntry, path, static_cast<GetFlags::Type>(0));
    return entry.fileId;
}

bool AwaitFileExists(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::FileExists, path);
}

FileHandle AwaitCreateFile(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    return CallActor(0, fileSystem, &FileSystem::Create, path, FileSystem::LockingOptions{});
}

FileHandle AwaitOpenForRead(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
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

void AwaitCreateDirectories(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    boost::filesystem::path prefix;
    for (const auto& element : path)
    {
        prefix /= element;
        if (AwaitDirExists(fileSystem, prefix))
        {
            continue;
        }
        try
        {
            const FileHandle handle = CallActor(0, fileSystem, &FileSystem::CreateDir, prefix);
            AwaitClose(fileSystem, handle);
        }
        catch (const std::exception& error)
        {
            GetDefaultLogger().Log(LogLevel::Fatal, "Failed to create directory ", prefix, ": ",
                                   error.what());
            throw;
        }
    }
}

std::vector<FsEntry> AwaitReadDirSorted(const ActorRef& fileSystem,
                                        const boost::filesystem::path& path, ReadDirOrder order)
{
    std::vector<FsEntry> entries = CallActor(0, fileSystem, &FileSystem::ReadDir, path);
    // std::string compares through char_traits<char>, which orders bytes as unsigned values.
    if (order == ReadDirOrder::Ascending)
    {
        std::sort(entries.begin(), entries.end(),
                  [](const FsEntry& a, const FsEntry& b) { return a.name < b.name; });
    }
    else
    {
        std::sort(entries.begin(), entries.end(),
                  [](const FsEntry& a, const FsEntry& b) { return b.name < a.name; });
    }
    return entries;
}
