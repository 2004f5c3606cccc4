#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "FileSystem/Locking/MutexMapGuard.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"

#include <exception>
#include <optional>
#include <vector>

namespace V3 {

namespace {

using FileMutex = MutexMapGuard<FileId>;

} // namespace

bool FileLockingClient::LockFile(const LockFileParams& params, const FileId& parentId)
{
    if (params.waitType == LockFileParams::WaitType::NonBlocking)
    {
        return LockFileNonBlocking(params, parentId);
    }
    return LockFileBlocking(params, parentId);
}

bool FileLockingClient::LockFileNonBlocking(const LockFileParams& params, const FileId& parentId)
{
    const auto guard = FileMutex::Acquire(fileMutexes, params.handle.fileId);
    GetLogger().Log(LogLevel::Debug, "Processing file lock for ", params);
    const KeyRangeLocking::LockedInterval interval = MakeByteRangeInterval(
        OwnerOf(params.handle), params.handle.fileId, params.offset, params.length);
    if (!LockParentIdImpl(parentId, true))
    {
        return false;
    }
    const bool granted = TryLockRange(interval.owner, params.lockType, interval.range.begin,
                                      interval.range.end, parentId);
    GetLogger().Log(LogLevel::Debug, "Lock file result ", granted ? 1 : 0);
    return granted;
}

bool FileLockingClient::LockFileBlocking(const LockFileParams& params, const FileId& parentId)
{
    const auto guard = FileMutex::Acquire(fileMutexes, params.handle.fileId);
    GetLogger().Log(LogLevel::Debug, "Processing file lock for ", params);
    const KeyRangeLocking::LockedInterval interval = MakeByteRangeInterval(
        OwnerOf(params.handle), params.handle.fileId, params.offset, params.length);
    if (!shuttingDown)
    {
        const std::int64_t deadline =
            Now() +
            static_cast<std::int64_t>(BlockingWaitShare * static_cast<double>(ioTimeoutMs) * 1e6);
        while (true)
        {
            if (Now() > deadline)
            {
                THROW_EXCEPTION(RetryOperationException());
            }
            if (LockParentIdImpl(parentId, true) &&
                TryLockRange(interval.owner, params.lockType, interval.range.begin,
                             interval.range.end, parentId))
            {
                GetLogger().Log(LogLevel::Debug, "Lock file result true");
                return true;
            }
            Sleep(BlockingRetryMs);
            if (shuttingDown)
            {
                break;
            }
        }
    }
    if (GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Blocking lock call not waited to finish, result false");
    }
    return false;
}

bool FileLockingClient::LockFileOnOpen(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                                       const FileId& parentId)
{
    const auto guard = FileMutex::Acquire(fileMutexes, handle.fileId);
    return LockFileOnOpenImpl(handle, lockType, parentId);
}

bool FileLockingClient::LockFileOnOpenImpl(const FileHandle& handle,
                                           KeyRangeLocking::LockType lockType,
                                           const FileId& parentId)
{
    if (!LockParentIdImpl(parentId, true))
    {
        return false;
    }
    GetLogger().Log(LogLevel::Debug, "LockFileOnOpen ", handle, " ", lockType);
    const Tuple key = MakeWholeFileKey(handle.fileId);
    const bool granted = TryLockRange(OwnerOf(handle), lockType, key, key, parentId);
    GetLogger().Log(LogLevel::Debug, "LockFileOnOpen result ", granted ? 1 : 0);
    return granted;
}

bool FileLockingClient::LockFileExclPerNode(const FileHandle& handle, const FileId& parentId)
{
    const auto guard = FileMutex::Acquire(fileMutexes, handle.fileId);
    if (!LockParentIdImpl(parentId, true))
    {
        return false;
    }
    if (LockFileOnOpenImpl(handle, KeyRangeLocking::LockType::Exclusive, parentId))
    {
        return true;
    }
    return !HasRemoteLocks(handle.fileId, parentId);
}

bool FileLockingClient::HasRemoteLocks(const FileId& fileId, const FileId& parentId)
{
    if (!LockParentIdImpl(parentId, true))
    {
        THROW_EXCEPTION(RetryOperationException());
    }
    for (const KeyRangeLocking::LockOwner& owner : lockManager.GetLockOwners(fileId))
    {
        if (owner.nodeId != static_cast<std::uint32_t>(nodeId))
        {
            return true;
        }
    }
    return false;
}

bool FileLockingClient::TryLockRange(const KeyRangeLocking::LockOwner& owner,
                                     KeyRangeLocking::LockType lockType, const Tuple& startKey,
                                     const Tuple& endKey, const FileId& parentId)
{
    // In use until the decision and its record are done: the decay passes this parent over, so
    // the hub lock cannot be given back while the hub renewal or the record write is awaited
    // (either may outlast the decay time). Between the attempts of a blocking lock the parent is
    // not in use and decays as usual, which is how the waiter gets a fresh picture.
    ++parentsInUse[parentId];
    const ScopedAction unused([this, parentId] {
        const auto users = parentsInUse.find(parentId);
        if (users != parentsInUse.end() && --users->second == 0)
        {
            parentsInUse.erase(users);
        }
    });
    // The hub may have dropped this node's locks since the parent lock was last used: then the
    // parent is taken anew (refused while another node holds it) before anything is decided.
    if (!lockManager.HasActiveLocks(nodeId) && !AwaitRenewal() && !LockParentIdImpl(parentId, true))
    {
        return false;
    }
    const KeyRangeLocking::LockedInterval interval{owner, TupleRange(startKey, endKey), 0};
    const bool granted = lockManager.Lock(interval, lockType);
    if (granted)
    {
        // Only an entry still there is stamped. One that has gone was given back at the hub:
        // taken back in, it would let this node decide in that directory without the hub lock.
        // The lock stays granted and recorded either way. An entry being set up anew keeps its
        // mark until its own set-up ends.
        const auto held = lockedParents.find(parentId);
        if (held == lockedParents.end())
        {
            GetLogger().Log(LogLevel::Debug, "Parent lock of ", parentId,
                            " given back while the lock was recorded");
        }
        else if (held->second != SettingUp)
        {
            held->second = Now();
        }
    }
    return granted;
}

void FileLockingClient::UnlockFile(const UnlockFileParams& params, const FileId& parentId)
{
    GetLogger().Log(LogLevel::Debug, "Processing file unlock for ", params);
    const KeyRangeLocking::LockOwner owner = OwnerOf(params.handle);
    std::optional<KeyRangeLocking::LockedInterval> exact;
    if (params.range)
    {
        exact = MakeByteRangeInterval(owner, params.handle.fileId, params.range->offset,
                                      params.range->length);
    }
    if (!LockParentIdImpl(parentId, false))
    {
        SyncFile(params.handle);
    }
    if (exact)
    {
        lockManager.UnlockExactRange(owner, exact->range.begin, exact->range.end);
        return;
    }
    lockManager.UnlockAllWithinRange(owner, FileByteRangeKeysRange(params.handle.fileId));
}

void FileLockingClient::ClearAllLocksForFileHandle(const FileHandle& handle, const FileId& parentId)
{
    const KeyRangeLocking::LockOwner owner = OwnerOf(handle);
    if (!lockManager.HasActiveLocks(owner))
    {
        return;
    }
    GetLogger().Log(LogLevel::Debug, "Processing ClearAllLocksForFileHandle ", handle);
    try
    {
        if (!LockParentIdImpl(parentId, false))
        {
            SyncFile(handle);
        }
    }
    catch (const std::exception& failure)
    {
        if (GetLogger().IsEnabled(LogLevel::Warning))
        {
            GetLogger().Log(LogLevel::Warning, "File sync failed for ", handle.fileId,
                            " with exeption:", failure.what());
        }
    }
    lockManager.Unlock(owner);
}

bool FileLockingClient::SyncFile(const FileHandle& handle)
{
    return AwaitSync(handle.fileId.ToString(), &FileSystem::Sync,
                     std::vector<FileId>{handle.fileId});
}

} // namespace V3
