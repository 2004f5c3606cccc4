#pragma once

#include "Actors/CallableActor.h"
#include "ConfigManager/ConfigObserver.h"
#include "FileStore/FileStore/FileWriteLocks.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/FileLockingInternal.h"
#include "FileSystem/Locking/V3/FileLocking.h"
#include "MetaStore/Common/MetaStoreObserver.h"

#include <memory>

// The file-locking actors of a filespace that no other client can reach (the in-memory
// filespace): with nobody to conflict with, every file, folder and byte-range lock is granted at
// once, no lock is ever held by another node, releases have nothing to release and the listing is
// empty. The file-system actor reads a refused lock as a failed operation, so granting is what
// lets its creates, opens and byte-range locks succeed. Stateless: every answer is the same
// whatever came before, shutdown included. Both actors go by the name "EmptyFileLockingClient".

// For filespaces of version 4 and above.
class EmptyFileLockingClient
    : public CallableActor<FileLocking, FileLockingControl, FileLockingInternal, FileWriteLocks>
{
public:
    // FileLocking: every lock is granted, ListLocks is empty, the rest does nothing.
    bool LockFile(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                  const PrelockListGen::Func& prelock, Hint hint) override;
    bool LockFileExclPerNode(const FileHandle& handle) override;
    void ClearLocks(const FileHandle& handle) override;
    bool LockByteRange(const LockFileParams& params) override;
    void UnlockByteRange(const UnlockFileParams& params) override;
    void RenewLock() override;
    bool AcquireClientLockExclusive(const FileId& id, const PrelockListGen::Func& prelock) override;
    void ReleaseClientLockExclusive(const FileId& id) override;
    FileLocksInfo ListLocks(ListLocksPolicy policy) override;

    // FileLockingControl: nothing to start or stop.
    void Shutdown() override;
    void Initialize(const std::shared_ptr<ActorRefBase>& fileSystem) override;
    void Sync() override;

    // FileLockingInternal: no client locks to renew or release.
    void ReleaseDecayedClientLocks() override;
    void RenewLockAndSchedule() override;
    void ReleaseLoop() override;
    void TriggerReleaseClientLocks() override;
};

namespace V3 {

// For filespaces below version 4.
class EmptyFileLockingClient : public CallableActor<V3::FileLocking, FileLockingControl,
                                                    MetaStoreObserver, Config::ConfigObserver>
{
public:
    // V3::FileLocking: every lock is granted, HasRemoteLocks is false, ListLocks is empty, the
    // rest does nothing.
    bool LockFile(const LockFileParams& params, const FileId& parentId) override;
    bool LockFileOnOpen(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                        const FileId& parentId) override;
    bool LockParentId(const FileId& directoryId) override;
    void UnlockFile(const UnlockFileParams& params, const FileId& parentId) override;
    void ClearAllLocksForFileHandle(const FileHandle& handle, const FileId& parentId) override;
    void RenewLock() override;
    void ClearDecayedParentLocks() override;
    bool LockFileExclPerNode(const FileHandle& handle, const FileId& parentId) override;
    bool HasRemoteLocks(const FileId& fileId, const FileId& parentId) override;
    FileLocksInfo ListLocks() override;

    // FileLockingControl: nothing to start or stop.
    void Shutdown() override;
    void Initialize(const std::shared_ptr<ActorRefBase>& fileSystem) override;
    void Sync() override;

    // Remote updates and setting changes concern no lock here.
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;
    void OnConfigChanged(const Config::SettingList& settings) override;
};

} // namespace V3
