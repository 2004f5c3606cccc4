// The facade's changes of an entry's metadata without its data: update time, Unix owner and mode.
// Values pass unchanged (no unit converted, no bit masked); none may change an entry of the audit
// directory, whose time stamps and permissions are part of the audit record.

#include "Actors/CallActor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"

void FileSystemAspects::SetUpdateTime(const path& entryPath, std::uint64_t time)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetUpdateTime, entryPath.string(), time);
    RunPathOp(row, entryPath, [&](const path& prepared) {
        CallActor(0, fileSystem, &FileSystem::SetUpdateTime, prepared, time);
    });
}

void FileSystemAspects::SetUpdateTimeById(const FileContext& context, std::uint64_t time)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetUpdateTimeById, FacadeOpTrace::ToTraced(context), time);
    // An actor call of its own, before the operation is watched or counted.
    CheckAuditByIdFor(row, context.fileId);
    Execute([&] { CallActor(0, fileSystem, &FileSystem::SetUpdateTimeById, context, time); },
            *row.code);
}

void FileSystemAspects::SetUnixOwner(const path& entryPath, const UnixPermissions::Owner& owner)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetUnixOwner, entryPath.string(), owner.userId,
                             owner.groupId);
    RunPathOp(row, entryPath, [&](const path& prepared) {
        CallActor(0, fileSystem, &FileSystem::SetUnixOwner, prepared, owner);
    });
}

void FileSystemAspects::SetUnixMode(const path& entryPath, std::uint32_t mode)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetUnixMode, entryPath.string(), mode);
    RunPathOp(row, entryPath, [&](const path& prepared) {
        CallActor(0, fileSystem, &FileSystem::SetUnixMode, prepared, mode);
    });
}

void FileSystemAspects::SetUnixModeById(const FileId& id, std::uint32_t mode)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetUnixModeById, id, mode);
    CheckAuditByIdFor(row, id);
    Execute([&] { CallActor(0, fileSystem, &FileSystem::SetUnixModeById, id, mode); }, *row.code);
}
