#include "Audit/Utils/AuditFsHelpers.h"

#include "Actors/CallActor.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Client/FileSystem.h"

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
