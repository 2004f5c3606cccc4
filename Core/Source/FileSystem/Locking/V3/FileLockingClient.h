#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/MutexMap.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Time/TimeProvider.h"
#include "ConfigManager/ConfigObserver.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/FileLockingManager.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "FileSystem/Locking/V3/FileLocking.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "MetaStore/Common/MetaStoreObserver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace V3 {

// The file-locking actor of version-3 filespaces, named "FileLockingClient". Every file lock (a
// whole file on open, or a byte range) is an interval in the FileLockingManager, which persists it
// as a lock record in the filespace's shared key store and learns the other nodes' records from
// that store's remote updates. The records of one directory's files are changed and judged only
// while this node holds an Exclusive lock on the directory at the hub's key-range locking service
// (the parent lock); a newly taken parent lock first pulls the directory's metadata and reloads
// every lock record, so that decisions rest on what the other nodes last wrote. Parent locks are
// kept while used and given back 3 s after their last use, once the directory has been pushed.
//
// Everything runs on the actor's fiber; each awaited call lets other messages in. Operations on
// one file or directory are kept in order by that id's mutex. Calls that take, renew or release
// hub locks travel at priority 5, everything else at the priority of the message being served.
class FileLockingClient : public CallableActor<V3::FileLocking, FileLockingControl,
                                               MetaStoreObserver, Config::ConfigObserver>
{
public:
    static constexpr std::int64_t RenewPeriodMs = 10000;
    static constexpr std::chrono::seconds ParentDecayTime{3};
    static constexpr std::int64_t DecayPeriodMs = 3000;
    static constexpr std::int64_t BlockingRetryMs = 16;
    static constexpr double BlockingWaitShare = 0.9;
    static constexpr MessagePriority HubPriority = 5;
    // The last-use time of a parent lock still being set up: never decays.
    static constexpr std::int64_t SettingUp = INT64_MAX;

    // Over the hub's key-range locking proxy, the metadata store that holds the shared keys (the
    // lock store, also observed for the other nodes' records) and this node's id. `time` gives the
    // steady time of decay and deadlines (the process's steady clock when null). Makes no call.
    FileLockingClient(ActorRef keyRangeLocking, ActorRef metaStore, NodeId nodeId,
                      std::shared_ptr<TimeProvider> time = nullptr);
    ~FileLockingClient() override;

    // Registers the observers of both record ranges, renews the node at the hub, starts the
    // renewal and decay cycles, then reads FileSystem.IoTimeout and observes "FileLockingGC" at
    // "ClientConfigManager". An error propagates and skips the later steps.
    void OnStart() override;
    // Deregisters the observers, then stops as every actor does.
    void StopChildren() override;

    // V3::FileLocking. The lock operations answer false for a refusal and throw for failures of
    // the hub or the key store. Byte ranges of length 0 or past the last 64-bit offset throw
    // InvalidArgumentException before anything is locked or synchronised.
    bool LockFile(const LockFileParams& params, const FileId& parentId) override;
    bool LockFileOnOpen(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                        const FileId& parentId) override;
    bool LockParentId(const FileId& directoryId) override;
    void UnlockFile(const UnlockFileParams& params, const FileId& parentId) override;
    void ClearAllLocksForFileHandle(const FileHandle& handle, const FileId& parentId) override;
    void RenewLock() override;
    void ClearDecayedParentLocks() override;
    bool LockFileExclPerNode(const FileHandle& handle, const FileId& parentId) override;
    // Throws RetryOperationException "Retry operation." when the parent lock is refused.
    bool HasRemoteLocks(const FileId& fileId, const FileId& parentId) override;
    // The hub's parent-directory locks of every node, and the manager's file locks.
    FileLocksInfo ListLocks() override;

    // FileLockingControl.
    void Shutdown() override;
    void Initialize(const std::shared_ptr<ActorRefBase>& fileSystem) override;
    void Sync() override;

    // MetaStoreObserver: the other nodes' record writes and deletions; ignored once stopped.
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;

    // Config::ConfigObserver: "RetentionTime" of "FileLockingGC", for parent locks asked later.
    void OnConfigChanged(const Config::SettingList& settings) override;

    // The parent-lock key (uint8 12, uint32 1, directory) and the prefix (12, 1) of every one.
    static Tuple MakeParentLockKey(const FileId& directoryId);
    static const Tuple& MakeParentLocksPrefix();

    // For tests: the directories whose parent lock this node holds, with their last use.
    const std::unordered_map<FileId, std::int64_t>& GetLockedParents() const
    {
        return lockedParents;
    }
    const FileLockingManager& GetLockManager() const { return lockManager; }

private:
    MessagePriority Priority() const { return GetCurrentPriority(); }
    std::int64_t Now() const;
    KeyRangeLocking::LockOwner OwnerOf(const FileHandle& handle) const;
    KeyRangeLocking::LockOwner ParentOwner() const;
    // Sends the operation to this actor again after the delay; never throws.
    void Reschedule(std::int64_t delayMs, void (V3::FileLocking::*operation)());

    // Runs the file-system operation; false, logged, when it fails or no file system is known.
    bool AwaitSync(const std::string& name,
                   void (FileSystem::*operation)(const std::vector<FileId>&),
                   const std::vector<FileId>& ids);
    bool AwaitSync(const std::string& name,
                   void (FileSystem::*operation)(const FileId&, FileSystem::SyncDirection),
                   const FileId& folderId, FileSystem::SyncDirection direction);
    bool RunSync(const std::string& name, const std::function<void(const ActorRef&)>& call);

    // FileLockingClientParents.cpp. True when this node holds the parent lock and, when it was
    // new (or its last set-up could not synchronise), has refreshed the directory (with
    // `awaitSync`) and the lock picture.
    bool LockParentIdImpl(const FileId& parentId, bool awaitSync);
    bool RefreshParent(const FileId& parentId, bool awaitSync);
    // Refreshes a parent lock just marked SettingUp and stamps it. False, and the lock forgotten,
    // when the parent locks are dropped meanwhile.
    bool SetUpParent(const FileId& parentId, bool awaitSync);
    // Renews this node's locks at the hub. False when the hub answers that it no longer holds
    // them (their claims lapsed, or the hub dropped the node): every parent lock is then dropped,
    // to be taken anew before this node decides in its directory again. Any other failure (the
    // hub away, a time-out) is logged and keeps them, as the hub keeps a connected node's claims.
    bool AwaitRenewal();
    // Forgets every parent lock and gives back at the hub whatever of them it may still hold.
    void DropParentLocks(const char* reason);

    // FileLockingClientFiles.cpp.
    bool LockFileNonBlocking(const LockFileParams& params, const FileId& parentId);
    bool LockFileBlocking(const LockFileParams& params, const FileId& parentId);
    bool LockFileOnOpenImpl(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                            const FileId& parentId);
    bool TryLockRange(const KeyRangeLocking::LockOwner& owner, KeyRangeLocking::LockType lockType,
                      const Tuple& startKey, const Tuple& endKey, const FileId& parentId);
    bool SyncFile(const FileHandle& handle);

    ActorRef keyRangeLocking;
    ActorRefWeak fileSystem;
    ActorRef metaStore;
    FileLockingManager lockManager;
    // Steady-clock nanoseconds of each held parent lock's last use; SettingUp while it is set up.
    std::unordered_map<FileId, std::int64_t> lockedParents;
    // Held parent locks whose directory could not be pulled when they were set up: their next use
    // synchronises and rebuilds again instead of trusting a stale picture of the locks.
    std::unordered_set<FileId> unsyncedParents;
    // Parents under which a lock is being decided and recorded, with the number of such calls:
    // never decayed while listed.
    std::unordered_map<FileId, std::uint32_t> parentsInUse;
    // How often the parent locks were dropped: a set-up or a give-back that sees it change while
    // it awaits the hub does not trust the lock it was working on.
    std::uint64_t parentDrops = 0;
    std::vector<std::uint32_t> observerIds;
    MutexMap<FileId> fileMutexes;
    NodeId nodeId;
    std::shared_ptr<TimeProvider> time;
    std::uint64_t ioTimeoutMs = 0;
    bool shuttingDown = false;
    std::uint64_t retentionTime = 0;
};

} // namespace V3
