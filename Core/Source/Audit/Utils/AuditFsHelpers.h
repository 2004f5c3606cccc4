#pragma once

// How the audit components reach the file-system actor directly, past the facade and its
// audit-directory checks: one FileSystem operation per helper, sent at priority 0 through
// CallActor (suspending an actor's fiber, or blocking a thread outside the actor system), its
// result returned and its exceptions passed unchanged. Paths are relative to the filespace root,
// in the form the file-system actor accepts.

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"

#include <boost/filesystem/path.hpp>

// FileSystem::DirExists of the path.
bool AwaitDirExists(const ActorRef& fileSystem, const boost::filesystem::path& path);

// The FileId of the entry at the path (FileSystem::GetEntry with flags 0).
FileId AwaitGetEntryId(const ActorRef& fileSystem, const boost::filesystem::path& path);
