/*
 * Implements two lock clients, one global and one in V3, whose methods answer with constants and
 * read none of their arguments. No call leaves a trace for a later one, so locks, releases and
 * shutdown may come in any order, repeat or lack their counterpart.
 */
#include "FileSystem/Client/EmptyFileLockingClient.h"

// The prelock function is never called, and a second request for the same file is granted even
// when its lock type would conflict with the first.
bool EmptyFileLockingClient::LockFile(const FileHandle&, KeyRangeLocking::LockType,
                                      const PrelockListGen::Func&, Hint)
{
    return true;
}

bool EmptyFileLockingClient::LockFileExclPerNode(const FileHandle&)
{
    return true;
}

void EmptyFileLockingClient::ClearLocks(const FileHandle&)
{}

bool EmptyFileLockingClient::LockByteRange(const LockFileParams&)
{
    return true;
}

void EmptyFileLockingClient::UnlockByteRange(const UnlockFileParams&)
{}

void EmptyFileLockingClient::RenewLock()
{}

bool EmptyFileLockingClient::AcquireClientLockExclusive(const FileId&, const PrelockListGen::Func&)
{
    return true;
}

void EmptyFileLockingClient::ReleaseClientLockExclusive(const FileId&)
{}

FileLocksInfo EmptyFileLockingClient::ListLocks(ListLocksPolicy)
{
    return {};
}

void EmptyFileLockingClient::Shutdown()
{}

void EmptyFileLockingClient::Initialize(const std::shared_ptr<ActorRefBase>&)
{}

void EmptyFileLockingClient::Sync()
{}

void EmptyFileLockingClient::ReleaseDecayedClientLocks()
{}

void EmptyFileLockingClient::RenewLockAndSchedule()
{}

// Returns at once instead of looping, so a caller is not held here.
void EmptyFileLockingClient::ReleaseLoop()
{}

void EmptyFileLockingClient::TriggerReleaseClientLocks()
{}

namespace V3 {

// These definitions must stay inside the namespace: outside it the unqualified class name would
// mean the global class, which has different signatures.
bool EmptyFileLockingClient::LockFile(const LockFileParams&, const FileId&)
{
    return true;
}

bool EmptyFileLockingClient::LockFileOnOpen(const FileHandle&, KeyRangeLocking::LockType,
                                            const FileId&)
{
    return true;
}

bool EmptyFileLockingClient::LockParentId(const FileId&)
{
    return true;
}

void EmptyFileLockingClient::UnlockFile(const UnlockFileParams&, const FileId&)
{}

void EmptyFileLockingClient::ClearAllLocksForFileHandle(const FileHandle&, const FileId&)
{}

void EmptyFileLockingClient::RenewLock()
{}

void EmptyFileLockingClient::ClearDecayedParentLocks()
{}

bool EmptyFileLockingClient::LockFileExclPerNode(const FileHandle&, const FileId&)
{
    return true;
}

// The one yes-or-no answer here that is false: it reports on other nodes' locks, whereas true from
// the lock methods means granted.
bool EmptyFileLockingClient::HasRemoteLocks(const FileId&, const FileId&)
{
    return false;
}

FileLocksInfo EmptyFileLockingClient::ListLocks()
{
    return {};
}

void EmptyFileLockingClient::Shutdown()
{}

void EmptyFileLockingClient::Initialize(const std::shared_ptr<ActorRefBase>&)
{}

void EmptyFileLockingClient::Sync()
{}

// The transaction is taken by value and dropped unread.
void EmptyFileLockingClient::OnRemoteUpdates(MetaStoreTransaction)
{}

void EmptyFileLockingClient::OnConfigChanged(const Config::SettingList&)
{}

} // namespace V3
