#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/MutexMap.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Time/TimeProvider.h"
#include "FileStore/FileStore/FileWriteLocks.h"
#include "FileSystem/Locking/AppLocksManager.h"
#include "FileSystem/Locking/ClientLockProcParams.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/FileLockingInternal.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "FileSystem/Locking/LockLosses.h"
#include "FileSystem/Locking/LostWriteLocks.h"
#include "FileSystem/Locking/MutexMapGuard.h"
#include "FileSystem/Locking/PrelockListGen.h"
#include "FileSystem/Locking/SerializableClientLock.h"
#include "KeyRangeLocking/KeyRangeLocking.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class MetaStoreProcContext;
struct ProcParams;

// The guard through which an operation holds the mutex of one file.
using FileMutexGuard = MutexMapGuard<FileId>;

// What the file-locking client keeps beside each client lock it holds. Times are steady-clock
// nanoseconds.
struct ClientLockState
{
    // The type the hub granted this node.
    KeyRangeLocking::LockType level = KeyRangeLocking::LockType::Nil;
    // AcquireClientLockExclusive calls not yet matched by ReleaseClientLockExclusive; the lock
    // never decays while it is above 0.
    std::int32_t exclusiveHolds = 0;
    std::int32_t useCount = 1;
    // To be given up without waiting for the idle time: its file was named by "RenewFileLocks",
    // it reached 50 uses by a release pass, or its data could not be fetched.
    bool markedOfInterest = false;
    // When set, keeps the file's mutex held, so that no new operation on the file starts until
    // the lock is demoted or released.
    std::shared_ptr<FileMutexGuard> ioBlockGuard;
    std::int64_t lastTouch = 0;
    // Whether the 30-second idle time applies before the lock may decay.
    bool decayTimerArmed = false;
    // Set when the hub refused a renewal because this node's lease had ended: the hub may have
    // given the lock to another node since, so it is not granted from the table until the hub
    // grants it to this node again. A renewal that merely failed leaves it clear.
    bool lost = false;
    // Whether a handle of this node was granted a whole-file lock at ProtectedWrite or above
    // under it since the hub granted it. A lock the hub granted only as a prelock, or raised for
    // a handle that was then refused, keeps no node from writing the file without a lock: this
    // node has written nothing under it that such a write could overtake.
    bool grantedForWriting = false;

    // Whether an operation needing the type may be granted from this state without the hub.
    bool Grants(KeyRangeLocking::LockType type) const { return !lost && level >= type; }

    static ClientLockState Create(KeyRangeLocking::LockType level, bool noTimer, std::int64_t now);
    void Touch(std::int64_t now);
    void Disarm() { decayTimerArmed = false; }
    void MarkOfInterest();
};

// The file-locking actor of filespaces of version 4 and later, named "FileLockingClient". Every
// lock a caller asks for exists twice: as an app lock, a key interval of the caller's handle in
// this actor's AppLocksManager that arbitrates between the handles of this node, and behind it as
// a client lock of this node at the hub, on the whole file or on exactly that byte range, taken
// through the hub's stored procedures (by way of the "RemoteKeystore" proxy) so that every node
// sees it. Client locks are cached in a table, taken on demand together with pre-locks of related
// files, renewed every second, and demoted or released once the node's app locks no longer need
// them and they have been idle for 30 s (at once when the hub says another node waits).
//
// Every operation that works on one file's locks holds that file's actor mutex for its whole
// course, so operations on one file keep their order across the awaits between them. Calls to
// other actors carry the priority of the message being served.
class FileLockingClient
    : public CallableActor<FileLocking, FileLockingControl, FileLockingInternal, FileWriteLocks>
{
public:
    // Most pre-lock entries added to one "LockFiles" request.
    static constexpr std::size_t MaxPrelocks = 500;
    // Use count from which a decaying lock is marked of interest before the flush.
    static constexpr std::int32_t UseCountOfInterest = 50;
    static constexpr std::chrono::milliseconds DecayIdleTime{30000};
    static constexpr std::int64_t RenewPeriodMs = 1000;
    static constexpr std::int64_t ReleasePeriodMs = 500;
    static constexpr std::int64_t BlockingRetryMs = 16;
    // Most typed locks in one "UnlockFilesExact" or "DemoteFileLocksExact" call, well within what
    // one parameter tuple holds of byte-range locks.
    static constexpr std::size_t MaxLocksPerReleaseCall = 1000;

    // Over the local metadata store (MetaStoreBase and MetaStoreProcControl), the "RemoteKeystore"
    // proxy (SyncStore) and this node's id; `time` gives the steady time of decay and deadlines
    // (the process's steady clock when null); `losses` is advanced whenever the hub takes the
    // node's locks away, so that the file system's handles see it (one of the client's own when
    // null); the files whose write lock was lost are kept in `lostWriteLocksFile` (in memory
    // only when empty), read here, before the store can meet what was written under them.
    // Registers "FetchLockedFiles" on the metadata store and waits for it: by awaiting inside an
    // actor, else by blocking. A failed registration throws.
    FileLockingClient(ActorRef metaStore, ActorRef syncStore, NodeId nodeId,
                      std::shared_ptr<TimeProvider> time = nullptr,
                      std::shared_ptr<LockLosses> losses = nullptr,
                      const std::filesystem::path& lostWriteLocksFile = {});
    ~FileLockingClient() override;

    // The procedure "FetchLockedFiles": the outcome of the context's fetch of the files the call
    // names, as (uint8 conflicts, (result tuple)).
    static void FetchLockedFilesProc(MetaStoreProcContext* context, const ProcParams& params);

    // Starts the release loop (its first pass at once) and the renewal, then reads
    // FileSystem.IoTimeout from "ClientConfigManager".
    void OnStart() override;

    // FileLocking.
    bool LockFile(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                  const PrelockListGen::Func& prelock, Hint hint) override;
    bool LockFileExclPerNode(const FileHandle& handle) override;
    void ClearLocks(const FileHandle& handle) override;
    // Throws InvalidArgumentException for a length of 0 or a range past the last 64-bit offset,
    // before any lock is looked at; RetryOperationException "Retry operation." when a blocking
    // request could not be granted within 0.9 times FileSystem.IoTimeout.
    bool LockByteRange(const LockFileParams& params) override;
    // Throws NotLockedException "The range is not locked." for a range that is neither app-locked
    // by the handle nor client-locked; InvalidArgumentException as LockByteRange does.
    void UnlockByteRange(const UnlockFileParams& params) override;
    void RenewLock() override;
    bool AcquireClientLockExclusive(const FileId& id, const PrelockListGen::Func& prelock) override;
    // Gives back one hold; a release without a hold left is logged at warning and changes
    // nothing. Throws std::out_of_range when the file has no whole-file client lock.
    void ReleaseClientLockExclusive(const FileId& id) override;
    FileLocksInfo ListLocks(ListLocksPolicy policy) override;

    // FileWriteLocks. A whole-file client lock of ProtectedWrite or Exclusive, not lost.
    bool HoldsWriteLock(const FileId& id) override;
    bool LostWriteLock(const FileId& id) override;

    // FileLockingControl.
    void Shutdown() override;
    void Initialize(const std::shared_ptr<ActorRefBase>& fileSystem) override;
    void Sync() override;

    // FileLockingInternal.
    void ReleaseDecayedClientLocks() override;
    void RenewLockAndSchedule() override;
    void ReleaseLoop() override;
    void TriggerReleaseClientLocks() override;

private:
    // A client lock that may decay to `target`, with its use count when it was taken.
    struct DecayCandidate
    {
        ClientLock lock;
        KeyRangeLocking::LockType target;
        std::int32_t useCount;

        friend auto operator<=>(const DecayCandidate&, const DecayCandidate&) = default;
    };

    // A release the hub has not accepted yet: the level the hub holds and the one to lower to.
    struct PendingRelease
    {
        KeyRangeLocking::LockType heldLevel;
        KeyRangeLocking::LockType target;
    };

    using ClientLockTable = std::map<ClientLock, ClientLockState>;
    using GuardList = std::vector<std::shared_ptr<FileMutexGuard>>;
    // Typed client locks by target level, Nil to ProtectedWrite.
    using ReleaseGroups = std::array<std::vector<TypedClientLock>, 5>;

    std::int64_t Now() const;
    MessagePriority Priority() const { return GetCurrentPriority(); }
    std::shared_ptr<FileMutexGuard> LockFileMutex(const FileId& id);
    KeyRangeLocking::LockOwner OwnerOf(const FileHandle& handle) const;
    // Awaits the file-system operation when the file system is still there (its reference alive
    // and the actor not stopped); does nothing otherwise.
    void AwaitFileSystem(const std::function<void(const ActorRef&)>& call);

    // FileLockingClientAcquire.cpp
    bool EnsureClientLock(const ClientLock& lock, KeyRangeLocking::LockType type,
                          const PrelockListGen::Func& siblings, Hint hint,
                          const std::shared_ptr<FileMutexGuard>& guard);
    void CollectPrelockList(const ClientLock& lock, KeyRangeLocking::LockType type,
                            const PrelockListGen::Func& siblings, std::vector<ClientLock>& locks,
                            GuardList& guards);
    // `lostMeanwhile`: the hub ended the lease while the grant was on its way, so it may be lost
    // too.
    void RecordGranted(const ClientLock& lock, KeyRangeLocking::LockType type, Hint hint,
                       const std::vector<ClientLock>& granted, const GuardList& guards,
                       bool fetched, bool lostMeanwhile);
    ClientLockState& InsertClientLock(const ClientLock& lock, KeyRangeLocking::LockType type,
                                      Hint hint);
    void PromoteClientLock(const ClientLock& lock, ClientLockState& state,
                           KeyRangeLocking::LockType type, Hint hint);
    bool TryFetchData(const std::vector<FileId>& ids);
    void AwaitInvalidateCache(const std::vector<FileId>& ids);
    bool DoLockFile(const FileHandle& handle, KeyRangeLocking::LockType type,
                    const PrelockListGen::Func& siblings, Hint hint, const char* operation,
                    bool exclusivePerNode);

    // FileLockingClientRelease.cpp
    std::pair<bool, KeyRangeLocking::LockType> CheckCanDecay(const ClientLock& lock,
                                                             const ClientLockState& state);
    std::vector<DecayCandidate> CollectDecayable();
    void ReleaseDecayedClientLocksImpl();
    std::uint64_t DoReleasePass();
    void LowerClientLock(const DecayCandidate& candidate, ReleaseGroups& groups);
    void SendReleaseGroups(ReleaseGroups& groups);
    void MarkClientLocksOfInterest(const FileId& id);
    // The hub refused a renewal for an ended lease: every lock of the table is lost, and so is
    // every lock a handle holds (`losses` advances).
    void MarkClientLocksLost(const char* reason);
    // Runs a change of lostWriteLocks; a failure to keep it on the disk is logged, not thrown.
    void UpdateLostWriteLocks(const std::function<void()>& change);
    void WakeReleaseLoop();
    // Sends the operation to this actor again after the delay; never throws.
    void Reschedule(std::int64_t delayMs, void (FileLockingInternal::*operation)());
    template <typename Visit>
    void ForEachClientLockOf(const FileId& id, Visit visit);

    // FileLockingClientByteRanges.cpp
    bool LockByteRangeBlocking(const LockFileParams& params);
    bool TryLockByteRange(const LockFileParams& params);

    ActorRef metaStore;
    ActorRef syncStore;
    MutexMap<FileId> fileMutexes;
    NodeId nodeId;
    std::shared_ptr<TimeProvider> time;
    std::shared_ptr<LockLosses> losses;
    // After fileMutexes, so that the guards the table holds go first.
    ClientLockTable clientLocks;
    AppLocksManager appLocks;
    ActorEvent releaseEvent;
    ActorRefWeak fileSystem;
    std::uint64_t ioTimeoutMs = 150000;
    bool shuttingDown = false;
    // Releases and demotions whose call the hub did not accept: sent again, before new ones, by
    // the following passes. Without them the hub would keep (and renew) a level this node no
    // longer holds, blocking the other nodes for as long as this one runs.
    std::map<ClientLock, PendingRelease> pendingReleases;
    // Renewals refused for an ended lease so far.
    std::uint64_t lostRenewals = 0;
    // The files whose whole-file write lock (as HoldsWriteLock counts it) the hub ended with
    // the lease, until the hub grants this node one of them again. Kept apart from the table,
    // whose entries decay or go once the lost lock is given back.
    LostWriteLocks lostWriteLocks;
    // Why the file of lostWriteLocks could not be read, logged once started; empty when it was.
    std::string lostWriteLocksError;
};

template <typename Visit>
void FileLockingClient::ForEachClientLockOf(const FileId& id, Visit visit)
{
    for (auto& [lock, state] : clientLocks)
    {
        if (lock.fileId == id)
        {
            visit(lock, state);
        }
    }
}
