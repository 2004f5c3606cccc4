#pragma once

// The one object through which the Python FileSystem, the local REST routes and other actors
// reach a filespace's file system. It holds no file-system logic: each call checks that the
// facade still runs, prepares its paths (joined under the root point, Unicode NFD), refuses
// forbidden access to the audit directory, is watched for time-outs, counted, traced and
// profiled, and makes one call of the "FileSystem" actor: on an actor's fiber the fiber
// suspends, on any other thread the thread blocks. The actor's value or exception reaches the
// caller unchanged. How each operation runs these steps is its row in the facade's operation
// table (FileSystemFacadeOps.h).
//
//     FileSystemAspects facade(params);             // asks the actor for its mount options
//     facade.OnRootPointChanged("/team");            // the owner's subscriptions
//     bool exists = facade.FileExists("docs/a.txt"); // "/team/docs/a.txt" reaches the actor
//     facade.Stop();                                 // later calls: "...already stopped."
//
// Lifetime: every call holds a count of calls in flight from its state check to its end; the
// destructor stops the facade and waits until that count is zero, so a call racing the
// destruction either finishes first or is turned away with the stopped error.
//
// Thread-safe: operations run concurrently on their callers' threads; the handlers run on the
// notifying actors' threads. The root-point and statistics locks are spin locks held for a few
// reads or writes, never together and never across an actor call.
//
// REQUIRES: not called on the "FileSystem" actor itself, nor on a dispatcher thread outside an
// actor's task.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Audit/AuditOperation.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/FileSystem/FsEntryState.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Thread/SpinLock.h"
#include "Common/Time/MonotonicClock.h"
#include "Common/Time/SystemTimeProvider.h"
#include "Common/Time/TimeProvider.h"
#include "Common/Time/TimeSync.h"
#include "Common/Unicode/UnicodeNormalizer.h"
#include "FileSystem/Client/BoundedFacadeReads.h"
#include "FileSystem/Client/FacadeAuditReporter.h"
#include "FileSystem/Client/FileSystemAudit.h"
#include "FileSystem/Client/FileSystemFacadeOps.h"
#include "FileSystem/Client/FileSystemFacadeStats.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemCallStarts.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemPerformance.h"
#include "FileSystem/Client/OpTimeoutManager.h"
#include "Metadata/DirReaderBase.h"
#include "Metadata/FileAttributeRecords.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct FileSystemAspectsParams
{
    // The started "FileSystem" actor.
    ActorRef fileSystem;
    // The auditor actor; empty when there is none (no audit event is then posted).
    ActorRef auditor;
    // The monotonic clock of the audit time stamps, asked for with the name "AuditTimeProvider".
    MonotonicClockFactory clockFactory;
    // Whether the logged-in user is an administrator (false when logged out).
    bool isAdmin = false;
    FilespaceVersion filespaceVersion;
    // Whether path arguments are converted to Unicode NFD.
    bool normalizeToNfd = false;
    // The steady clock of the time-out watch; the system's steady clock when null.
    std::shared_ptr<TimeProvider> timeoutClock;
    // How long a read that the local REST routes make waits for the actor on a thread outside
    // the actor system: the pinned roots, their states, IsPinned and the pre-hydration roots
    // always, an entry, its path or its direct link under a BoundedFacadeReads scope.
    std::chrono::milliseconds answerLimit = BoundaryAnswerLimit;
};

class FileSystemAspects : public FileSystem,
                          public FileSystemCallStarts,
                          public FileSystemExtended,
                          public FileSystemAudit,
                          public ExternalFiles,
                          public TimeSync,
                          public Logger
{
public:
    using OpCode = FacadeOpCode;
    using OperationStatsGuard = FacadeStats::OperationGuard;
    using path = boost::filesystem::path;

    // Asks the "FileSystem" actor for its mount options and enables the time-out watch when
    // their time-out is above 0. The actor's exception passes and no facade exists.
    explicit FileSystemAspects(const FileSystemAspectsParams& params);
    // Stops the facade and waits until no call is in flight.
    ~FileSystemAspects() override;

    FileSystemAspects(const FileSystemAspects&) = delete;
    FileSystemAspects& operator=(const FileSystemAspects&) = delete;

    // From now on every operation fails with InvalidStateException "FileSystemAspects IO was
    // already stopped."; calls already past their state check finish.
    void Stop();

    // Throws the stopped-state error once the facade is stopped.
    void CheckStateValid() const;

    // The caller's path joined under the root point when one is set, with each run of '/' read
    // as one and a final '/' dropped (so that creating and looking up name the same entry), then
    // in Unicode NFD when the facade normalises (InvalidArgumentException for invalid UTF-8 that
    // NFD would change).
    path PreparePath(const path& callerPath) const;

    // Handlers the owner subscribes.
    void OnRootPointChanged(const std::string& rootPoint);
    // The auditor's AuditFsEvents switch; an absent value changes nothing.
    void OnAuditSettingsChanged(const std::optional<bool>& auditFsEvents);
    // The user's privilege changed.
    void OnAdminStatusChanged(bool isAdmin);

    bool IsAdmin() const { return isAdmin.load(); }
    bool IsAuditEnabled() const { return audit->IsEnabled(); }
    const std::shared_ptr<OpTimeoutManager>& GetTimeoutManager() const { return timeoutManager; }
    // Calls between their state check and their end.
    std::uint64_t GetCallsInFlight() const { return callsInFlight.load(); }

    // FileSystemAudit: events of a caller's file access and of the facade's own changes; never
    // throw.
    void ReportFileAccess(const FileHandle& handle) override;
    void ReportAuditEvent(AuditOperation::Type type, const FileId& fileId, std::string entryPath,
                          std::optional<std::string> secondPath = std::nullopt) override;

    // TimeSync: corrects the audit clock.
    void SyncHubTime(const HubTimeInfo& sample) override;

    // FileSystem: entry lookups and existence checks. GetEntry and GetEntryById, under a
    // BoundedFacadeReads scope and off the actor system, wait at most the answer limit (or until
    // the scope's one deadline): past it throw TimeoutException "The actor "<name>" did not
    // answer within <n> ms" (also logged); without one they wait as long as the actor takes.
    FsEntry GetEntry(const path& entryPath, GetFlags::Type flags) override;
    FsEntry GetEntryById(const FileContext& context) override;
    bool IsDirEmpty(const path& dirPath) override;
    bool FileExists(const path& filePath) override;
    bool DirExists(const path& dirPath) override;
    // A copy of the facade's statistics with the actor's notification counters; itself neither
    // watched nor counted.
    FileSystemPerformance GetPerformance() override;

    // FileSystemExtended: extended entry queries. GetEntryPath and GetEntryWithParentIdHint are
    // bounded as GetEntry is; GetEntriesState off the actor system always waits at most the
    // answer limit.
    path GetEntryPath(const FileId& id, std::uint32_t snapshotId) override;
    bool IsInSubtree(const FileId& id, const FileId& subtreeRootId) override;
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext& context) override;
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams& params) override;
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>& paths) override;
    bool IsExternalFile(const path& filePath, std::uint32_t snapshotId) override;

    // FileSystem: creating, opening and reading files. The returned handle carries the prepared
    // path (the one its audit events name). An open that may create the file, and a create, are
    // refused inside the audit directory for everyone and post a FileCreate event; an open that
    // asks for writing is refused there for everyone, a read-only open follows the read rule.
    FileHandle Create(const path& filePath, const LockingOptions& locking) override;
    FileHandle Open(const path& filePath, DesiredAccess::Type access, const LockingOptions& locking,
                    bool createIfMissing) override;
    // The actor writes into the caller's buffer itself (only the pointer crosses); the count read
    // is added to totalBytesRead. REQUIRES: the buffer stays alive and untouched until the call
    // returns; a null buffer is refused with InvalidArgumentException before the actor is asked.
    std::size_t Read(const FileContext& context, BasicMutableBuffer* buffer,
                     std::uint64_t offset) override;

    // FileSystem: writing, closing, flushing, end of file and byte-range locks. Write hands the
    // actor a view of the caller's bytes, never a copy (REQUIRES: they stay alive and unchanged
    // until the call returns) and adds its length to totalBytesWritten once the actor accepted
    // it. SetEndOfFile by path is refused inside the audit directory for everyone. A lock answer
    // of false is a success.
    void Write(const FileContext& context, MemRange data, std::uint64_t offset) override;
    void Close(const FileHandle& handle) override;
    void SetEndOfFile(const path& filePath, std::uint64_t size) override;
    void SetEndOfFileById(const FileContext& context, std::uint64_t size) override;
    void FlushAll() override;
    void Flush(const FileHandle& handle) override;
    bool LockByteRange(const LockFileParams& params) override;
    void UnlockByteRange(const UnlockFileParams& params) override;

    // FileSystemCallStarts: Flush, Close and SyncAll sent without waiting, each counted in
    // flight, watched for its time-out, counted in the statistics and traced from its start
    // until its answer is taken, as the blocking form is around its wait; a refusal of the
    // stopped facade is thrown here. REQUIRES: called off the actor system.
    StartedFileSystemCall StartFlush(const FileHandle& handle) override;
    StartedFileSystemCall StartClose(const FileHandle& handle) override;
    StartedFileSystemCall StartSyncAll() override;
    // The close is started on the thread that answers the flush: one of the actor system's, as
    // the close's send is a send from outside that waits for nothing there.
    StartedFileSystemCall StartFlushThenClose(const FileHandle& handle,
                                              const std::weak_ptr<FollowingClose>& close) override;

    // FileSystem: symbolic links and deletion. The link's target is never joined under the root
    // point and is in NFD from filespace version 8 on; CreateLink posts SymlinkCreate, Delete
    // FileDelete, ValidateDelete nothing.
    FileHandle CreateLink(const path& targetPath, const path& linkPath) override;
    path ReadLink(const path& linkPath) override;
    DeleteOutcome Delete(const path& entryPath) override;
    void ValidateDelete(const path& entryPath, const FileId& id) override;

    // FileSystem: moves and directories. Nothing moves into, out of or within the audit
    // directory; each success posts its event (Move with both prepared paths).
    MoveOutcome Move(const path& sourcePath, const path& destinationPath, bool overwrite) override;
    FileHandle CreateDir(const path& dirPath) override;
    DeleteOutcome DeleteDir(const path& dirPath) override;

    // FileSystem: directory listing. A user who is not an administrator never sees the audit
    // directory: a page that held it comes back one entry short with the actor's continuation,
    // so a short page does not mean the end of the listing.
    std::vector<FsEntry> ReadDir(const path& dirPath) override;
    ReadDirResult ReadDirPartial(const path& dirPath, Tuple continuation,
                                 std::uint64_t maxCount) override;

    // FileSystem: extended attributes. Reading is open to administrators inside the audit
    // directory, changing to nobody. A change of an attribute whose name begins with "$" (the
    // system's own) posts no audit event; a removal posts its event also when nothing was
    // removed. GetAttribute's value lands in the caller's buffer and SetAttribute's value is read
    // from the caller's bytes (REQUIRES: both alive until the call returns; a null buffer is
    // refused with InvalidArgumentException).
    ListAttrResult ListAttributes(const path& entryPath) override;
    ListAttrResult ListAttributesById(const FileContext& context) override;
    GetAttrOutcome GetAttribute(const path& entryPath, const GetAttrParams& params,
                                MutableBuffer* value) override;
    SetAttrResult SetAttribute(const path& entryPath, const SetAttrParams& params,
                               MemRange value) override;
    void ValidateRemoveAttribute(const path& entryPath) override;
    RemoveAttrOutcome RemoveAttribute(const path& entryPath, const std::string& name) override;

    // FileSystem: filespace information and synchronisation, passed through unchanged; the
    // facade keeps no synchronisation state (an unpaired suspend or resume reaches the actor).
    FsSize GetSize() override;
    FsLimits GetLimits() override;
    FileSystemParams GetParams() override;
    FsStats GetStatistics() override;
    void SyncAll() override;
    void Sync(const std::vector<FileId>& ids) override;
    void SyncFolder(const FileId& folderId, SyncDirection direction) override;
    void SuspendSync() override;
    void ResumeSync() override;
    // FileSystemExtended: neither watched nor counted; its failures are not logged.
    FsEntryState::RemoteData GetRemoteUploadState(const path& filePath) override;
    // FileSystemExtended: the actor's link text of the prepared path, unchanged. Refused with
    // AuthorizationException inside the audit directory for everyone, administrators included,
    // before the actor is asked; neither watched nor counted, and its failures are not logged.
    // Bounded as GetEntry is.
    std::string GetDirectLink(const path& entryPath, std::int32_t linkVersion) override;

    // ExternalFiles: the prepared path and the other arguments reach the actor unchanged (an
    // empty size or metadata stays empty: the facade never supplies one). Watched and counted
    // (CREATE for the two creations, GET_INFO, METADATA for UpdateHttpFileUrl), but neither
    // profiled nor traced. The actor decides who may create and what a valid URL is; its
    // refusals reach the caller unchanged.
    FileHandle
    CreateSingleObjectFile(const path& filePath, const std::string& dataStoreName,
                           const std::string& objectId,
                           const std::optional<SingleObjectFileMetadata>& metadata) override;
    ExternalFileInfo GetExternalFileInfo(const path& filePath) override;
    FileHandle CreateHttpFile(const path& filePath, const std::string& url,
                              const std::optional<std::uint64_t>& size) override;
    void UpdateHttpFileUrl(const path& filePath, const std::string& url,
                           const std::optional<std::uint64_t>& size) override;

    // FileSystem: update times and Unix permissions, passed through unchanged. Refused inside the
    // audit directory for everyone; the by-id forms first ask the actor where the entry lies (a
    // second actor call, neither watched nor counted), the by-context update time included.
    void SetUpdateTime(const path& entryPath, std::uint64_t time) override;
    void SetUpdateTimeById(const FileContext& context, std::uint64_t time) override;
    void SetUnixOwner(const path& entryPath, const UnixPermissions::Owner& owner) override;
    void SetUnixMode(const path& entryPath, std::uint32_t mode) override;
    void SetUnixModeById(const FileId& id, std::uint32_t mode) override;

    // FileSystem: pinning and pre-hydration. The prepared path reaches the actor (Unpin leaves
    // "" and "/" unjoined: they name the filespace root even under a root point); Pin, Unpin and
    // IsPinned are refused inside the audit directory for users who are not administrators,
    // PreHydrate for everyone. A success of Pin, Unpin or PreHydrate posts its audit event and,
    // at trace (Pin, Unpin) or information level (PreHydrate), writes one line; a failure
    // writes neither. The root ids are the actor's, not filtered by the root point. IsPinned off
    // the actor system waits at most the answer limit, as GetPreHydrationRoots does.
    PinningOutcome Pin(const path& entryPath) override;
    PinningOutcome Unpin(const path& entryPath) override;
    bool IsPinned(const path& entryPath) override;
    std::vector<FileId> GetPinnedRootIds() override;
    PreHydrationOutcome PreHydrate(const path& filePath) override;
    // FileSystemExtended: the pinned roots at or below the root point, their paths relative to
    // it (the root point itself: an empty path), in the actor's order; all of them, unchanged,
    // without a root point. Off the actor system it waits at most the answer limit.
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override;
    // FileSystemExtended: the actor's records unchanged, filespace paths included. Off the actor
    // system it waits at most the answer limit: past it throws TimeoutException "The actor
    // "<name>" did not answer within <n> ms" (also logged).
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override;

    // Runs one operation under `code`: registers it with the time-out watch, counts it, runs it
    // through ExecuteGuardedAndRethrow (logging its exception) and closes the count whatever the
    // outcome; returns its result or rethrows its exception unchanged.
    template <typename Body>
    auto Execute(const Body& body, OpCode code);

    // The time-out callback of an operation of `code` (a code above 20 prints "<unknown>").
    void OnOperationTimeout(std::uint32_t code, std::uint64_t opId, std::int64_t elapsedMs,
                            const char* checkPoint);

private:
    // Held by a call from its state check to its end.
    class CallScope
    {
    public:
        explicit CallScope(std::atomic<std::uint64_t>& counter)
            : counter(counter)
        {}
        ~CallScope() { counter.fetch_sub(1); }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        std::atomic<std::uint64_t>& counter;
    };

    // CheckStateValid, then the call counted in flight.
    CallScope EnterCall();

    // The bookkeeping of a started call, from its start until its answer is taken.
    class StartedCallEnding;
    // Counts the call of the row in flight (throwing as EnterCall), starts its watch and its
    // statistics, then sends it with `send`, which returns the answer's future.
    template <typename Send>
    StartedFileSystemCall StartCall(const FacadeOpRow& row, ScopedAction traceExit,
                                    const Send& send);

    // The caller's path joined under the root point when one is set, separators collapsed.
    path JoinUnderRootPoint(const path& callerPath) const;
    // The path as the row's preparation makes it.
    path PrepareFor(const FacadeOpRow& row, const path& callerPath) const;
    // The paths of a list as the row's preparation makes them, under one copy of the root point.
    std::vector<path> PrepareListFor(const FacadeOpRow& row,
                                     const std::vector<path>& callerPaths) const;
    // The row's audit-directory check of the prepared path (and second path); isAdmin read once.
    void CheckAuditFor(const FacadeOpRow& row, const path& preparedPath,
                       const std::optional<path>& secondPath = std::nullopt) const;
    // The row's by-id audit-directory check: asks the actor where the entry lies.
    void CheckAuditByIdFor(const FacadeOpRow& row, const FileId& id);
    // The row's audit event, when it has one.
    void ReportRowEvent(const FacadeOpRow& row, const FileId& id, const path& entryPath,
                        const std::optional<path>& secondPath = std::nullopt);
    // The handle of a create or open carries the prepared path; logs it at trace level.
    FileHandle TakeOpenedHandle(const char* operation, FileHandle handle, const path& prepared);
    // Under the row's code through Execute, or called directly when the row has none.
    template <typename Body>
    auto RunFor(const FacadeOpRow& row, const Body& body);
    // A read of the actor that waits at most the answer limit on a thread outside the actor
    // system, or until the deadline of the thread's OneForAll scope (BoundedFacadeReads); on an
    // actor's fiber it suspends as CallActor does.
    template <typename Method, typename... Args>
    auto AwaitRead(Method method, Args&&... args) const;
    // AwaitRead under a BoundedFacadeReads scope, CallActor without one: a read that the Python
    // layer makes too, whose wait there is not bounded.
    template <typename Method, typename... Args>
    auto AwaitSharedRead(Method method, Args&&... args) const;
    // Prepares, checks and runs an operation on one path.
    template <typename Call>
    auto RunPathOp(const FacadeOpRow& row, const path& callerPath, const Call& call);

    std::atomic<bool> rootPointSet{false};
    const ActorRef auditor;
    const ActorRef fileSystem;
    mutable SpinLock rootPointLock;
    FacadeStats statistics;
    EventTracer* const tracer;
    std::string rootPoint;
    std::shared_ptr<OpTimeoutManager> timeoutManager;
    // Not thread-safe itself: read and corrected under auditClockMutex.
    std::unique_ptr<SystemTimeProvider> auditClock;
    std::mutex auditClockMutex;
    std::unique_ptr<FacadeAuditReporter> audit;
    std::atomic<bool> isAdmin;
    std::atomic<bool> stopped{false};
    std::atomic<std::uint64_t> callsInFlight{0};
    UnicodeNormalizer normalizer;
    const bool normalizeToNfd;
    const FilespaceVersion filespaceVersion;
    const std::chrono::milliseconds answerLimit;
};

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExecuteGuarded.h"

#include <chrono>

template <typename Body>
auto FileSystemAspects::Execute(const Body& body, OpCode code)
{
    const auto rawCode = static_cast<std::uint32_t>(code);
    // Released after the statistics guard below, so the two locks are never nested.
    const std::shared_ptr<OpTimeoutManager::OpContext> context = timeoutManager->StartOperation(
        [this, rawCode](std::uint64_t opId, std::int64_t elapsedMs, const char* checkPoint) {
            OnOperationTimeout(rawCode, opId, elapsedMs, checkPoint);
        });
    const OperationStatsGuard guard(statistics, rawCode, std::chrono::steady_clock::now());
    return ExecuteGuardedAndRethrow(body, false);
}

template <typename Body>
auto FileSystemAspects::RunFor(const FacadeOpRow& row, const Body& body)
{
    if (row.code)
    {
        return Execute(body, *row.code);
    }
    return body();
}

template <typename Method, typename... Args>
auto FileSystemAspects::AwaitRead(Method method, Args&&... args) const
{
    if (TryCurrentActor() != nullptr)
    {
        return CallActor(0, fileSystem, method, std::forward<Args>(args)...);
    }
    const auto deadline = BoundedFacadeReads::ReadDeadline(answerLimit);
    // A request whose one deadline has passed sends no further read to an actor that is already
    // late: they would only queue up behind the reads it has not answered.
    if (std::chrono::steady_clock::now() >= deadline)
    {
        ThrowUnansweredQuery(fileSystem, answerLimit);
    }
    return AwaitAnswerBy(deadline, answerLimit, 0, fileSystem, method, std::forward<Args>(args)...);
}

template <typename Method, typename... Args>
auto FileSystemAspects::AwaitSharedRead(Method method, Args&&... args) const
{
    if (!BoundedFacadeReads::Active())
    {
        return CallActor(0, fileSystem, method, std::forward<Args>(args)...);
    }
    return AwaitRead(method, std::forward<Args>(args)...);
}

template <typename Call>
auto FileSystemAspects::RunPathOp(const FacadeOpRow& row, const path& callerPath, const Call& call)
{
    const path prepared = PrepareFor(row, callerPath);
    CheckAuditFor(row, prepared);
    return RunFor(row, [&] { return call(prepared); });
}
