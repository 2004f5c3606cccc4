// The facade's operations on entries: symbolic links, deletion, moves and directories, and
// directory listings.

#include "Actors/CallActor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"

#include <cstdint>
#include <utility>

// The audit check and the event take the two paths in opposite order: the check gets the target
// first and the link second, the event the link first and the target second. Keep both orders when
// changing either call.
FileHandle FileSystemAspects::CreateLink(const path& targetPath, const path& linkPath)
{
    FACADE_OPERATION_TRACING(FacadeOp::CreateLink, targetPath.string(), linkPath.string());
    const path preparedLink = PrepareFor(row, linkPath);
    // The target is the link's content, resolved from the link's place: never joined under the
    // root point, and in NFD from version 8 on (where the filespace stores it so), whatever the
    // facade's own option says.
    const path target = filespaceVersion >= FilespaceVersion::V8
                            ? path(normalizer.ToNfd(targetPath.string()))
                            : targetPath;
    // Its result is not used, so the check can stop the operation only by throwing. It stands
    // before Execute, so a refused link never reaches the actor.
    CheckAuditFor(row, target, preparedLink);
    // Dereferencing row.code is valid because the CreateLink row names a code (LINK). An operation
    // whose row has none there must not call Execute this way.
    FileHandle handle = Execute(
        [&] {
            FileHandle created =
                CallActor(0, fileSystem, &FileSystem::CreateLink, target, preparedLink);
            if (IsEnabled(LogLevel::Trace))
            {
                Log(LogLevel::Trace, "CreateLink completed.");
            }
            return created;
        },
        *row.code);
    // Reached only when Execute has returned: an exception from the actor call leaves no event
    // here.
    ReportRowEvent(row, handle.fileId, preparedLink, target);
    return handle;
}

FileSystemAspects::path FileSystemAspects::ReadLink(const path& linkPath)
{
    FACADE_OPERATION_TRACING(FacadeOp::ReadLink, linkPath.string());
    return RunPathOp(row, linkPath, [&](const path& prepared) {
        // Only the link's own path is prepared. The target is handed on as the actor gave it: no
        // root point is removed and no normal form changed here.
        path target = CallActor(0, fileSystem, &FileSystem::ReadLink, prepared);
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "ReadLink returned ", target.string());
        }
        return target;
    });
}

DeleteOutcome FileSystemAspects::Delete(const path& entryPath)
{
    FACADE_OPERATION_TRACING(FacadeOp::Delete, entryPath.string());
    const path prepared = PrepareFor(row, entryPath);
    CheckAuditFor(row, prepared);
    const DeleteOutcome outcome =
        Execute([&] { return CallActor(0, fileSystem, &FileSystem::Delete, prepared); }, *row.code);
    // The id comes from the actor's outcome, so the event can only follow a delete that succeeded.
    ReportRowEvent(row, outcome.fileId, prepared);
    return outcome;
}

// Shares the code DELETE and the Delete restriction with Delete, but its row names no event, since
// nothing is removed. The id goes to the actor with the path and does not appear in the entry
// trace.
void FileSystemAspects::ValidateDelete(const path& entryPath, const FileId& id)
{
    FACADE_OPERATION_TRACING(FacadeOp::ValidateDelete, entryPath.string());
    RunPathOp(row, entryPath, [&](const path& prepared) {
        CallActor(0, fileSystem, &FileSystem::ValidateDelete, prepared, id);
    });
}

MoveOutcome FileSystemAspects::Move(const path& sourcePath, const path& destinationPath,
                                    bool overwrite)
{
    FACADE_OPERATION_TRACING(FacadeOp::Move, sourcePath.string(), destinationPath.string(),
                             static_cast<std::uint32_t>(overwrite ? 1 : 0));
    const path preparedSource = PrepareFor(row, sourcePath);
    const path preparedDestination = PrepareFor(row, destinationPath);
    // Both ends of the move reach the check, so neither the source nor the destination may be
    // dropped from this call. The event below takes them in the same order, unlike in CreateLink.
    CheckAuditFor(row, preparedSource, preparedDestination);
    const MoveOutcome outcome = Execute(
        [&] {
            return CallActor(0, fileSystem, &FileSystem::Move, preparedSource, preparedDestination,
                             overwrite);
        },
        *row.code);
    ReportRowEvent(row, outcome.fileId, preparedSource, preparedDestination);
    return outcome;
}

FileHandle FileSystemAspects::CreateDir(const path& dirPath)
{
    FACADE_OPERATION_TRACING(FacadeOp::CreateDir, dirPath.string());
    const path prepared = PrepareFor(row, dirPath);
    CheckAuditFor(row, prepared);
    FileHandle handle = Execute(
        [&] {
            // Unlike the handle of CreateLink, this one goes through TakeOpenedHandle, which
            // writes the prepared path into its clientText.
            return TakeOpenedHandle(
                "CreateDir", CallActor(0, fileSystem, &FileSystem::CreateDir, prepared), prepared);
        },
        *row.code);
    ReportRowEvent(row, handle.fileId, prepared);
    return handle;
}

// Runs under the code DIR, so FacadeOpCategoryOf puts it in Other, while Delete has a category of
// its own.
DeleteOutcome FileSystemAspects::DeleteDir(const path& dirPath)
{
    FACADE_OPERATION_TRACING(FacadeOp::DeleteDir, dirPath.string());
    const path prepared = PrepareFor(row, dirPath);
    CheckAuditFor(row, prepared);
    const DeleteOutcome outcome = Execute(
        [&] { return CallActor(0, fileSystem, &FileSystem::DeleteDir, prepared); }, *row.code);
    ReportRowEvent(row, outcome.fileId, prepared);
    return outcome;
}

std::vector<FsEntry> FileSystemAspects::ReadDir(const path& dirPath)
{
    FACADE_OPERATION(FacadeOp::ReadDir, &dirPath);
    return RunPathOp(row, dirPath, [&](const path& prepared) {
        std::vector<FsEntry> entries = CallActor(0, fileSystem, &FileSystem::ReadDir, prepared);
        // The actor's listing is complete; the audit directory is taken out here, for callers who
        // are not administrators. The flag is read after the listing has arrived.
        if (!isAdmin.load())
        {
            RemoveAuditDirEntry(entries);
        }
        return entries;
    });
}

ReadDirResult FileSystemAspects::ReadDirPartial(const path& dirPath, Tuple continuation,
                                                std::uint64_t maxCount)
{
    FACADE_OPERATION(FacadeOp::ReadDirPartial, &dirPath);
    return RunPathOp(row, dirPath, [&](const path& prepared) {
        // The continuation is moved out of the parameter, so this lambda may run only once: a
        // second run would pass on a moved-from tuple.
        ReadDirResult page = CallActor(0, fileSystem, &FileSystem::ReadDirPartial, prepared,
                                       std::move(continuation), maxCount);
        // The continuation stays the actor's: a page that held the audit directory comes back
        // one entry short, and paging on still reaches every other entry.
        if (!isAdmin.load())
        {
            // With maxCount 1, a page that held just the audit directory comes back with no
            // entries although more may follow. An empty page alone is therefore no sign of the
            // end.
            RemoveAuditDirEntry(page.entries);
        }
        return page;
    });
}
