/*
 * Stands between callers and the file-system actor: an operation picks its table row, has its path
 * rewritten as the row demands, and then runs as a call to the actor. The rows also decide which
 * audit restrictions, audit events and trace values apply, so an operation's behaviour is largely
 * set by its row and not by its body. Event handlers change the root point, admin status, audit
 * switch and hub time while calls are running, which is why that state is atomic or behind a
 * mutex. Stop refuses new calls, and the destructor waits for those already counted.
 */
#include "FileSystem/Client/FileSystemFacade.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/FacadeOpTrace.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"

#include <cstring>
#include <limits>
#include <thread>

namespace FileSystemAspectsLocal {

// The limit is applied before the cast because a larger unsigned value would turn negative:
// 18446744073709551615 would become -1, and the constructor would then leave timeouts disabled.
// With the limit it becomes 9223372036854775807, and an ordinary 5000 stays 5000.
std::int64_t TimeoutOf(const MountOptions& options)
{
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(options.ioTimeout, limit));
}

} // namespace FileSystemAspectsLocal

ScopedAction FileSystemAspectsInternal::EnterTrace(EventTracer* tracer, const FacadeOpRow& row,
                                                   const FacadeOpTrace::Names& names,
                                                   const TracedArgs& args)
{
    // The row decides which arguments are read, and they are dereferenced unchecked: a row that
    // traces the caller's path needs args.path, and one that traces context ids needs
    // args.context. The operation has to pass the matching pointer.
    switch (row.traced)
    {
    case FacadeTracedValues::CallerPath:
        return FacadeOpTrace::Enter(tracer, names, args.path->string());
    case FacadeTracedValues::CallerPathAndFlags:
        return FacadeOpTrace::Enter(tracer, names, args.path->string(),
                                    static_cast<std::uint32_t>(args.flags));
    case FacadeTracedValues::ContextIds:
        return FacadeOpTrace::Enter(tracer, names, args.context->fileId,
                                    static_cast<std::uint32_t>(args.context->snapshotId));
    // These rows add no values here and enter the trace with their names alone.
    case FacadeTracedValues::NameOnly:
    case FacadeTracedValues::OwnValues:
    case FacadeTracedValues::Untraced:
        break;
    }
    return FacadeOpTrace::Enter(tracer, names);
}

FileSystemAspects::FileSystemAspects(const FileSystemAspectsParams& params)
    : Logger("FileSystem")
    , auditor(params.auditor)
    , fileSystem(params.fileSystem)
    , tracer(EventTracerManager::GetTracer(FacadeOpTrace::TracerName))
    , auditClock(std::make_unique<SystemTimeProvider>("AuditTimeProvider", params.clockFactory))
    , isAdmin(params.isAdmin)
    , normalizeToNfd(params.normalizeToNfd)
    , filespaceVersion(params.filespaceVersion)
    , answerLimit(params.answerLimit)
{
    audit = std::make_unique<FacadeAuditReporter>(
        auditor,
        [this] {
            // The reporter calls this whenever it needs a time, possibly while SyncHubTime is
            // adjusting the clock, so both take the same mutex.
            std::lock_guard guard(auditClockMutex);
            return static_cast<std::uint64_t>(auditClock->Now());
        },
        *this);
    // This waits for the actor's answer, so the file-system actor must already be able to serve
    // calls when the facade is constructed.
    const MountOptions options = CallActor(0, fileSystem, &FileSystemControl::GetMountOptions);
    const std::int64_t timeoutMs = FileSystemAspectsLocal::TimeoutOf(options);
    timeoutManager = OpTimeoutManager::Create(timeoutMs, params.timeoutClock);
    // An I/O timeout of 0 still creates the manager but leaves it disabled.
    if (timeoutMs > 0)
    {
        timeoutManager->Enable();
    }
}

FileSystemAspects::~FileSystemAspects()
{
    // Stopping comes first, so that EnterCall turns new calls away and the count below can only
    // drain to zero.
    Stop();
    // Calls that passed their state check before the stop finish before the members go; they
    // touch nothing of the facade after leaving the count, so polling is safe where a
    // notification sent after the decrement would not be.
    while (callsInFlight.load() != 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FileSystemAspects::Stop()
{
    // A repeated stop changes nothing, which lets the destructor call this after an explicit stop.
    // Calls in flight are not waited for here.
    stopped.exchange(true);
}

void FileSystemAspects::CheckStateValid() const
{
    if (stopped.load())
    {
        THROW_EXCEPTION(InvalidStateException("FileSystemAspects IO was already stopped."));
    }
}

// Raises the count first and reads the flag again afterwards, while the destructor sets the flag
// first and reads the count afterwards. With that opposite order at least one side sees the other:
// either this call notices the stop, or the destructor notices the call and waits.
FileSystemAspects::CallScope FileSystemAspects::EnterCall()
{
    CheckStateValid();
    callsInFlight.fetch_add(1);
    // A stop between the check and the count: the destructor may already have seen no call in
    // flight, so this call must not go on.
    if (stopped.load())
    {
        // No CallScope exists yet to lower the count, so it is lowered by hand before
        // CheckStateValid throws; otherwise the destructor would wait forever.
        callsInFlight.fetch_sub(1);
        CheckStateValid();
    }
    return CallScope(callsInFlight);
}

FileSystemAspects::path FileSystemAspects::JoinUnderRootPoint(const path& callerPath) const
{
    // The atomic flag spares calls without a root point the lock. The text itself is read only
    // under the lock, because OnRootPointChanged may be replacing it.
    if (rootPointSet.load())
    {
        std::lock_guard guard(rootPointLock);
        return FsUtils::CollapseSeparators(FsUtils::JoinPath(rootPoint, callerPath));
    }
    return FsUtils::CollapseSeparators(callerPath);
}

FileSystemAspects::path FileSystemAspects::PreparePath(const path& callerPath) const
{
    path prepared = JoinUnderRootPoint(callerPath);
    // Normalising comes after the join, so the root point's own characters are decomposed as well:
    // a precomposed U+00E9 in either part becomes U+0065 followed by U+0301.
    if (normalizeToNfd)
    {
        prepared = normalizer.ToNfd(prepared.string());
    }
    return prepared;
}

FileSystemAspects::path FileSystemAspects::PrepareFor(const FacadeOpRow& row,
                                                      const path& callerPath) const
{
    switch (row.paths)
    {
    case FacadePathPreparation::JoinAndNfd:
        return PreparePath(callerPath);
    case FacadePathPreparation::JoinUnlessRootAndNfd:
        // The root path names the filespace root even under a root point: unpinning it clears
        // every pinned root, those outside the root point included. NFD leaves "" and "/".
        return FsUtils::IsRootPath(callerPath) ? callerPath : PreparePath(callerPath);
    // Skips the normalisation even when normalizeToNfd is set.
    case FacadePathPreparation::JoinOnly:
        return JoinUnderRootPoint(callerPath);
    case FacadePathPreparation::Unchanged:
        // Not joined, but read as every other path is.
        return FsUtils::CollapseSeparators(callerPath);
    // The only mode that returns the caller's path exactly as given, repeated separators included.
    case FacadePathPreparation::None:
        break;
    }
    return callerPath;
}

std::vector<FileSystemAspects::path>
FileSystemAspects::PrepareListFor(const FacadeOpRow& row,
                                  const std::vector<path>& callerPaths) const
{
    // Stays empty for rows of the other modes, whose paths are then joined to an empty root.
    std::string root;
    if (row.paths == FacadePathPreparation::JoinAndNfd ||
        row.paths == FacadePathPreparation::JoinOnly)
    {
        // One copy of the root point for the whole list.
        std::lock_guard guard(rootPointLock);
        // Copying under the lock and joining outside it means a root point changed halfway through
        // cannot leave one list with paths under two different roots.
        root = rootPoint;
    }
    std::vector<path> prepared;
    prepared.reserve(callerPaths.size());
    for (const path& each : callerPaths)
    {
        prepared.push_back(FsUtils::CollapseSeparators(FsUtils::JoinPath(root, each)));
        if (row.paths == FacadePathPreparation::JoinAndNfd && normalizeToNfd)
        {
            prepared.back() = normalizer.ToNfd(prepared.back().string());
        }
    }
    return prepared;
}

void FileSystemAspects::CheckAuditFor(const FacadeOpRow& row, const path& preparedPath,
                                      const std::optional<path>& secondPath) const
{
    if (row.restrict)
    {
        // The admin status is read at the moment of the check, so a change delivered by
        // OnAdminStatusChanged counts from the next check on, without a remount.
        CheckAuditDirAccess(*row.restrict, isAdmin.load(), preparedPath, secondPath);
    }
}

void FileSystemAspects::CheckAuditByIdFor(const FacadeOpRow& row, const FileId& id)
{
    if (row.restrictById)
    {
        AwaitCheckAuditDirAccessById(fileSystem, *row.restrictById, isAdmin.load(), id);
    }
}

void FileSystemAspects::ReportRowEvent(const FacadeOpRow& row, const FileId& id,
                                       const path& entryPath, const std::optional<path>& secondPath)
{
    if (row.auditEvent)
    {
        ReportAuditEvent(*row.auditEvent, id, entryPath.string(),
                         secondPath ? std::optional<std::string>(secondPath->string())
                                    : std::nullopt);
    }
}

void FileSystemAspects::OnRootPointChanged(const std::string& newRootPoint)
{
    std::lock_guard guard(rootPointLock);
    rootPoint = newRootPoint;
    // Set under the same lock as the text, so two changes in quick succession cannot leave the
    // flag describing one root point and the text another. An empty string removes the root point.
    rootPointSet.store(!rootPoint.empty());
}

void FileSystemAspects::OnAuditSettingsChanged(const std::optional<bool>& auditFsEvents)
{
    // An empty optional carries no new value, so auditing stays as it is; only an explicit false
    // switches it off.
    if (!auditFsEvents)
    {
        return;
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "AuditFsEvents: ", *auditFsEvents ? "enabled" : "disabled");
    }
    audit->SetEnabled(*auditFsEvents);
}

void FileSystemAspects::OnAdminStatusChanged(bool newIsAdmin)
{
    isAdmin.store(newIsAdmin);
    Log(LogLevel::Debug,
        "FileSystemAspects: Admin status updated to: ", newIsAdmin ? "true" : "false");
}

void FileSystemAspects::ReportFileAccess(const FileHandle& handle)
{
    audit->ReportFileAccess(handle);
}

void FileSystemAspects::ReportAuditEvent(AuditOperation::Type type, const FileId& fileId,
                                         std::string entryPath,
                                         std::optional<std::string> secondPath)
{
    audit->ReportAuditEvent(type, fileId, std::move(entryPath), std::move(secondPath));
}

void FileSystemAspects::SyncHubTime(const HubTimeInfo& sample)
{
    std::lock_guard guard(auditClockMutex);
    auditClock->SyncHubTime(sample);
}

void FileSystemAspects::OnOperationTimeout(std::uint32_t code, std::uint64_t opId,
                                           std::int64_t elapsedMs, const char* checkPoint)
{
    if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "Operation timeout: opId=", opId,
            ", opCode=", FacadeOpCodeText(code), ", checkPoint=", checkPoint,
            " elapsedMs=", elapsedMs);
    }
    // Compares the text of the checkpoint, not its address. Only the exit checkpoint counts, so an
    // operation reported once midway and again at its exit is logged twice but adds one to the
    // statistics. The count does not depend on the log level.
    if (std::strcmp(checkPoint, OpTimeoutManager::ExitCheckpoint) == 0)
    {
        statistics.AddTimedOut();
    }
}

FsEntry FileSystemAspects::GetEntry(const path& entryPath, GetFlags::Type flags)
{
    // The trace is given the path as the caller wrote it, while the actor below receives the
    // prepared one.
    FACADE_OPERATION(FacadeOp::GetEntry, &entryPath, flags);
    return RunPathOp(row, entryPath, [&](const path& prepared) {
        return AwaitSharedRead(&FileSystem::GetEntry, prepared, flags);
    });
}

FsEntry FileSystemAspects::GetEntryById(const FileContext& context)
{
    FACADE_OPERATION(FacadeOp::GetEntryById, nullptr, 0, &context);
    return RunFor(row, [&] { return AwaitSharedRead(&FileSystem::GetEntryById, context); });
}

bool FileSystemAspects::IsDirEmpty(const path& dirPath)
{
    FACADE_OPERATION(FacadeOp::IsDirEmpty, &dirPath);
    return RunPathOp(row, dirPath, [&](const path& prepared) {
        return CallActor(0, fileSystem, &FileSystem::IsDirEmpty, prepared);
    });
}

bool FileSystemAspects::FileExists(const path& filePath)
{
    FACADE_OPERATION(FacadeOp::FileExists, &filePath);
    return RunPathOp(row, filePath, [&](const path& prepared) {
        return CallActor(0, fileSystem, &FileSystem::FileExists, prepared);
    });
}

bool FileSystemAspects::DirExists(const path& dirPath)
{
    FACADE_OPERATION(FacadeOp::DirExists, &dirPath);
    return RunPathOp(row, dirPath, [&](const path& prepared) {
        return CallActor(0, fileSystem, &FileSystem::DirExists, prepared);
    });
}

FileSystemPerformance FileSystemAspects::GetPerformance()
{
    FACADE_OPERATION(FacadeOp::GetPerformance);
    // The actor copies its record on its own thread; this thread copies the facade's under the
    // statistics lock.
    const FileSystemPerformance actorRecord =
        RunFor(row, [&] { return CallActor(0, fileSystem, &FileSystem::GetPerformance); });
    // The two records are copied one after the other, so the result is not a picture of one single
    // instant.
    return statistics.CopyWithActorTail(actorRecord);
}

FileSystemAspects::path FileSystemAspects::GetEntryPath(const FileId& id, std::uint32_t snapshotId)
{
    FACADE_OPERATION(FacadeOp::GetEntryPath);
    path entryPath = RunFor(
        row, [&] { return AwaitSharedRead(&FileSystemExtended::GetEntryPath, id, snapshotId); });
    // The actor answers with a path from the filespace root, while callers think in paths below
    // the root point, so the prefix must come off again. The root path itself has none to remove.
    if (!rootPointSet.load() || FsUtils::IsRootPath(entryPath))
    {
        return entryPath;
    }
    // Taken only after the actor has answered, so the lock is not held during the call and a root
    // point change is not blocked by it.
    std::lock_guard guard(rootPointLock);
    return FsUtils::StripRootPoint(rootPoint, entryPath);
}

bool FileSystemAspects::IsInSubtree(const FileId& id, const FileId& subtreeRootId)
{
    FACADE_OPERATION(FacadeOp::IsInSubtree);
    return RunFor(row, [&] {
        return CallActor(0, fileSystem, &FileSystemExtended::IsInSubtree, id, subtreeRootId);
    });
}

FsEntry FileSystemAspects::GetEntryByIdOptionallyDecrypted(const FileContext& context)
{
    FACADE_OPERATION(FacadeOp::GetEntryByIdOptionallyDecrypted);
    return RunFor(row, [&] {
        return CallActor(0, fileSystem, &FileSystemExtended::GetEntryByIdOptionallyDecrypted,
                         context);
    });
}

FsEntry FileSystemAspects::GetEntryWithParentIdHint(const GetEntryHintParams& params)
{
    FACADE_OPERATION(FacadeOp::GetEntryWithParentIdHint);
    return RunFor(row, [&] {
        return AwaitSharedRead(&FileSystemExtended::GetEntryWithParentIdHint, params);
    });
}

std::vector<FsEntryState> FileSystemAspects::GetEntriesState(const std::vector<path>& paths)
{
    FACADE_OPERATION(FacadeOp::GetEntriesState);
    if (!rootPointSet.load())
    {
        return RunFor(row, [&] { return AwaitRead(&FileSystemExtended::GetEntriesState, paths); });
    }
    // Holds one path for each of the caller's, in the same order.
    const std::vector<path> prepared = PrepareListFor(row, paths);
    return RunFor(row, [&] { return AwaitRead(&FileSystemExtended::GetEntriesState, prepared); });
}

bool FileSystemAspects::IsExternalFile(const path& filePath, std::uint32_t snapshotId)
{
    FACADE_OPERATION(FacadeOp::IsExternalFile);
    // The parameter's name reflects the row's mode, not anything done here: under Unchanged the
    // root point is not joined, though repeated separators are still collapsed.
    return RunPathOp(row, filePath, [&](const path& unchanged) {
        return CallActor(0, fileSystem, &FileSystemExtended::IsExternalFile, unchanged, snapshotId);
    });
}
