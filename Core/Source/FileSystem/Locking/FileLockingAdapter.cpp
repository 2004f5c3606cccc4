#include "FileSystem/Locking/FileLockingAdapter.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/V3/FileLocking.h"

#include <utility>

namespace FileLockingAdapterLocal {

// Calls the operation on the locking actor at priority 0 and waits for the answer, on the
// running actor's fiber or by blocking a plain thread.
template <typename Method, typename... Args>
typename MethodTraits<Method>::Result Send(const ActorRef& lockingActor, Method method,
                                           const Args&... args)
{
    if (!lockingActor)
    {
        THROW_EXCEPTION(InvalidStateException("The file system has no file-locking actor."));
    }
    return CallActor(0, lockingActor, method, args...);
}

} // namespace FileLockingAdapterLocal

FileLockingAdapter::FileLockGuard::FileLockGuard(ActorRef lockingActor, FilespaceVersion version,
                                                 const FileId& fileId, bool locked)
    : lockingActor(std::move(lockingActor))
    , version(version)
    , fileId(fileId)
    , locked(locked)
{}

void FileLockingAdapter::FileLockGuard::Unlock()
{
    if (!locked || version < FilespaceVersion::V4)
    {
        return;
    }
    // Given up before the release is sent: the release waits on the fiber, and an Unlock that
    // runs meanwhile, or after it, would otherwise release the lock a second time, by then
    // perhaps one that this node took again for another operation.
    locked = false;
    try
    {
        FileLockingAdapterLocal::Send(lockingActor, &FileLocking::ReleaseClientLockExclusive,
                                      fileId);
    }
    catch (...)
    {
        // Not released: the hold stays ours to give back.
        locked = true;
        throw;
    }
}

FileLockingAdapter::FileLockingAdapter(ActorRef lockingActor, FilespaceVersion version)
    : lockingActor(std::move(lockingActor))
    , version(version)
{}

bool FileLockingAdapter::IsVersion3() const
{
    return version < FilespaceVersion::V4;
}

bool FileLockingAdapter::LockFileOnOpen(const FileHandle& handle,
                                        KeyRangeLocking::LockType lockType, const FileId& parentId,
                                        const PrelockListGen::Func& prelock, FileLocking::Hint hint)
{
    using FileLockingAdapterLocal::Send;
    if (IsVersion3())
    {
        return Send(lockingActor, &V3::FileLocking::LockFileOnOpen, handle, lockType, parentId);
    }
    return Send(lockingActor, &FileLocking::LockFile, handle, lockType, prelock, hint);
}

bool FileLockingAdapter::LockFileExclPerNode(const FileHandle& handle, const FileId& parentId)
{
    using FileLockingAdapterLocal::Send;
    if (IsVersion3())
    {
        return Send(lockingActor, &V3::FileLocking::LockFileExclPerNode, handle, parentId);
    }
    return Send(lockingActor, &FileLocking::LockFileExclPerNode, handle);
}

void FileLockingAdapter::ClearLocks(const FileHandle& handle, const FileId& parentId)
{
    using FileLockingAdapterLocal::Send;
    if (IsVersion3())
    {
        Send(lockingActor, &V3::FileLocking::ClearAllLocksForFileHandle, handle, parentId);
        return;
    }
    Send(lockingActor, &FileLocking::ClearLocks, handle);
}

bool FileLockingAdapter::LockByteRange(const LockFileParams& params, const FileId& parentId)
{
    using FileLockingAdapterLocal::Send;
    if (IsVersion3())
    {
        return Send(lockingActor, &V3::FileLocking::LockFile, params, parentId);
    }
    return Send(lockingActor, &FileLocking::LockByteRange, params);
}

void FileLockingAdapter::UnlockByteRange(const UnlockFileParams& params, const FileId& parentId)
{
    using FileLockingAdapterLocal::Send;
    if (IsVersion3())
    {
        Send(lockingActor, &V3::FileLocking::UnlockFile, params, parentId);
        return;
    }
    Send(lockingActor, &FileLocking::UnlockByteRange, params);
}

std::unique_ptr<FileLockingAdapter::FileLockGuard>
FileLockingAdapter::AcquireExclusive(const FileId& id)
{
    using FileLockingAdapterLocal::Send;
    bool locked = false;
    if (IsVersion3())
    {
        locked = Send(lockingActor, &V3::FileLocking::LockParentId, id);
    }
    else
    {
        // The locking actor calls back into the file system while it takes the lock; keep the
        // file-system actor alive until the answer is in.
        const ActorRef heldFileSystem = fileSystem.lock();
        locked = Send(lockingActor, &FileLocking::AcquireClientLockExclusive, id,
                      PrelockListGen::FutureFileIds);
    }
    return std::unique_ptr<FileLockGuard>(new FileLockGuard(lockingActor, version, id, locked));
}

std::unique_ptr<FileLockingAdapter::FileLockGuard>
FileLockingAdapter::AcquireForDelete(const FileId& id, const FileId& parentId)
{
    using FileLockingAdapterLocal::Send;
    bool locked = false;
    if (IsVersion3())
    {
        locked = !Send(lockingActor, &V3::FileLocking::HasRemoteLocks, id, parentId);
    }
    else
    {
        locked = Send(lockingActor, &FileLocking::AcquireClientLockExclusive, id,
                      PrelockListGen::FutureFileIdsAndSiblings);
    }
    return std::unique_ptr<FileLockGuard>(new FileLockGuard(lockingActor, version, id, locked));
}

FileLocksInfo FileLockingAdapter::ListLocks(ListLocksPolicy policy)
{
    using FileLockingAdapterLocal::Send;
    if (IsVersion3())
    {
        return Send(lockingActor, &V3::FileLocking::ListLocks);
    }
    return Send(lockingActor, &FileLocking::ListLocks, policy);
}

void FileLockingAdapter::Sync()
{
    FileLockingAdapterLocal::Send(lockingActor, &FileLockingControl::Sync);
}

void FileLockingAdapter::SetFileSystem(const ActorRefWeak& fileSystem)
{
    this->fileSystem = fileSystem;
}
