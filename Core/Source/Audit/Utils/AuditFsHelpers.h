#pragma once

// How the audit components reach the file-system actor directly, past the facade and its
// audit-directory checks: one FileSystem operation per helper, sent at priority 0 through
// CallActor (suspending an actor's fiber, or blocking a thread outside the actor system), its
// result returned and its exceptions passed unchanged. Paths are relative to the filespace root,
// in the form the file-system actor accepts. A handle that a helper returns belongs to the
// caller, who closes it with AwaitClose. Stateless.

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <vector>

// The order of AwaitReadDirSorted; every value other than Ascending sorts descending.
enum class ReadDirOrder : std::uint32_t
{
    Ascending = 0,
    Descending = 1,
};

// FileSystem::DirExists of the path.
bool AwaitDirExists(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::FileExists of the path.
bool AwaitFileExists(const ActorRef& fileSystem, const boost::filesystem::path& path);

// The entry at the path (FileSystem::GetEntry with flags 0).
FsEntry AwaitGetEntry(const ActorRef& fileSystem, const boost::filesystem::path& path);

// The FileId of the entry at the path (AwaitGetEntry).
FileId AwaitGetEntryId(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::ReadDir of the directory, in the actor's order.
std::vector<FsEntry> AwaitListDir(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::CreateDir: the new directory's handle, still open.
FileHandle AwaitCreateDir(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::Create without a lock: the new file's handle, open.
FileHandle AwaitCreateFile(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::Open for reading, without a lock, never creating.
FileHandle AwaitOpenForRead(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::Close of the handle.
void AwaitClose(const ActorRef& fileSystem, const FileHandle& handle);

// FileSystem::Move; the outcome is dropped, a failure arrives only as an exception.
void AwaitMove(const ActorRef& fileSystem, const boost::filesystem::path& source,
               const boost::filesystem::path& destination, bool overwrite);

// Creates one directory and closes its handle. On failure writes the fatal line "Failed to
// create directory " + quoted path + ": " + the error's text to the default logger, then
// rethrows the same exception; a failed CreateDir leaves nothing to close.
void AwaitCreateDirectory(const ActorRef& fileSystem, const boost::filesystem::path& path);

// Creates every missing directory along the path, the shallowest first; an existing one is not
// touched. The first failure ends the walk with its exception, and what was created stays.
void AwaitCreateDirectories(const ActorRef& fileSystem, const boost::filesystem::path& path);

// The directory's entries sorted by name as byte strings (case-sensitive: "B" before "a",
// "2024" before "2024-01"). Entries of equal names come in no defined order.
std::vector<FsEntry> AwaitReadDirSorted(const ActorRef& fileSystem,
                                        const boost::filesystem::path& path, ReadDirOrder order);

// Whether the setting "Audit.FsEvents" is on, as the configuration manager's settings for the
// section "Audit" give it (ConfigManagerBase::GetSettings at priority 0); false when there is
// none. Awaited like the file-system helpers: on an actor's fiber it suspends the fiber, so a
// dispatcher thread is never blocked waiting for the configuration manager. The manager's
// exceptions pass unchanged.
bool AwaitGetAuditFsEventsSetting(const ActorRef& configManager);
