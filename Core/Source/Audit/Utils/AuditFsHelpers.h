#pragma once

// How the audit components reach the file-system actor directly, past the facade and its
// audit-directory checks: one FileSystem operation per helper, sent at priority 0 through
// CallActor (suspending an actor's fiber, or blocking a thread outside the actor system), its
// result returned and its exceptions passed unchanged. Paths are relative to the filespace root,
// in the form the file-system actor accepts.

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"

#include <boost/filesystem/path.hpp>

#include <vector>

// FileSystem::DirExists of the path.
bool AwaitDirExists(const ActorRef& fileSystem, const boost::filesystem::path& path);

// The FileId of the entry at the path (FileSystem::GetEntry with flags 0).
FileId AwaitGetEntryId(const ActorRef& fileSystem, const boost::filesystem::path& path);

// The helpers of the audit log files. Each sends one FileSystem operation unless it says more.

struct FileHandle;
struct FsEntry;

// How AwaitReadDirSorted orders a listing by name: bytes compared as unsigned values. Every value
// other than Ascending sorts descending.
enum class ReadDirOrder : int
{
    Ascending = 0,
    Descending = 1,
};

// FileSystem::FileExists of the path.
bool AwaitFileExists(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::Create of the path without a lock; the new file's handle, open.
FileHandle AwaitCreateFile(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::Open of the path for reading, without a lock, never creating.
FileHandle AwaitOpenForRead(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::Close of the handle.
void AwaitClose(const ActorRef& fileSystem, const FileHandle& handle);

// FileSystem::Move; the outcome is dropped, a failure arrives as an exception.
void AwaitMove(const ActorRef& fileSystem, const boost::filesystem::path& source,
               const boost::filesystem::path& destination, bool overwrite);

// Creates every missing directory along the path, from the top down; existing ones are not
// touched. The first failure ends the walk (directories made before it stay): it is logged at
// fatal level as "Failed to create directory <path>: <error>" and rethrown.
void AwaitCreateDirectories(const ActorRef& fileSystem, const boost::filesystem::path& path);

// FileSystem::ReadDir of the directory, sorted by name in the order.
std::vector<FsEntry> AwaitReadDirSorted(const ActorRef& fileSystem,
                                        const boost::filesystem::path& path, ReadDirOrder order);
