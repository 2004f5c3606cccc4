// The facade's filespace-wide queries and synchronisation control, and an entry's remote upload
// state: every argument and result passes unchanged.

#include "Actors/CallActor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"

#include <sstream>
#include <string>

namespace FileSystemAspectsInfoLocal {

// "[", a blank and the text of each id, "]".
std::string IdListText(const std::vector<FileId>& ids)
{
    std::ostringstream text;
    text << ids;
    return text.str();
}

} // namespace FileSystemAspectsInfoLocal

FsSize FileSystemAspects::GetSize()
{
    FACADE_OPERATION_TRACING(FacadeOp::GetSize);
    return Execute([&] { return CallActor(0, fileSystem, &FileSystem::GetSize); }, *row.code);
}

FsLimits FileSystemAspects::GetLimits()
{
    FACADE_OPERATION_TRACING(FacadeOp::GetLimits);
    return Execute([&] { return CallActor(0, fileSystem, &FileSystem::GetLimits); }, *row.code);
}

FileSystemParams FileSystemAspects::GetParams()
{
    FACADE_OPERATION_TRACING(FacadeOp::GetParams);
    return Execute([&] { return CallActor(0, fileSystem, &FileSystem::GetParams); }, *row.code);
}

FsStats FileSystemAspects::GetStatistics()
{
    FACADE_OPERATION_TRACING(FacadeOp::GetStatistics);
    return Execute([&] { return CallActor(0, fileSystem, &FileSystem::GetStatistics); }, *row.code);
}

void FileSystemAspects::SyncAll()
{
    FACADE_OPERATION_TRACING(FacadeOp::SyncAll);
    Execute([&] { CallActor(0, fileSystem, &FileSystem::SyncAll); }, *row.code);
}

void FileSystemAspects::Sync(const std::vector<FileId>& ids)
{
    // The list's text is built only while the tracer records.
    FACADE_OPERATION_TRACING(FacadeOp::Sync, FileSystemAspectsInfoLocal::IdListText(ids));
    Execute([&] { CallActor(0, fileSystem, &FileSystem::Sync, ids); }, *row.code);
}

void FileSystemAspects::SyncFolder(const FileId& folderId, SyncDirection direction)
{
    FACADE_OPERATION_TRACING(FacadeOp::SyncFolder);
    Execute([&] { CallActor(0, fileSystem, &FileSystem::SyncFolder, folderId, direction); },
            *row.code);
}

void FileSystemAspects::SuspendSync()
{
    FACADE_OPERATION_TRACING(FacadeOp::SuspendSync);
    Execute([&] { CallActor(0, fileSystem, &FileSystem::SuspendSync); }, *row.code);
}

void FileSystemAspects::ResumeSync()
{
    FACADE_OPERATION_TRACING(FacadeOp::ResumeSync);
    Execute([&] { CallActor(0, fileSystem, &FileSystem::ResumeSync); }, *row.code);
}

FsEntryState::RemoteData FileSystemAspects::GetRemoteUploadState(const path& filePath)
{
    FACADE_OPERATION_TRACING(FacadeOp::GetRemoteUploadState);
    // The row has no code: the call is neither watched nor counted nor logged.
    return RunPathOp(row, filePath, [&](const path& prepared) {
        return CallActor(0, fileSystem, &FileSystemExtended::GetRemoteUploadState, prepared);
    });
}
