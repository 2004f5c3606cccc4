#pragma once

#include "FileSystem/Locking/FileLockingRecords.h"

namespace V3 {

// The operations of the file-locking actor of version-3 filespaces, which also locks parent
// directories. `parentId` is the parent directory of the file concerned, computed by the caller.
// A bool result is true when the lock was granted; failures are exceptions carried back to the
// caller.
class FileLocking
{
public:
    // Byte-range lock: a NonBlocking request is tried once, any other waits.
    virtual bool LockFile(const LockFileParams& params, const FileId& parentId) = 0;
    // The lock that an open handle asks for.
    virtual bool LockFileOnOpen(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                                const FileId& parentId) = 0;
    // Locks a directory as a parent.
    virtual bool LockParentId(const FileId& directoryId) = 0;
    virtual void UnlockFile(const UnlockFileParams& params, const FileId& parentId) = 0;
    // Drops every lock of a handle that is being closed.
    virtual void ClearAllLocksForFileHandle(const FileHandle& handle, const FileId& parentId) = 0;
    // Renews the node's locks; the actor calls it itself.
    virtual void RenewLock() = 0;
    // Releases the parent locks whose decay time is over; the actor calls it itself.
    virtual void ClearDecayedParentLocks() = 0;
    // Locks the parent, then tries an Exclusive lock on open; when that is refused, still true
    // if no other node holds a lock on the file.
    virtual bool LockFileExclPerNode(const FileHandle& handle, const FileId& parentId) = 0;
    // Whether a node other than this one holds a lock on the file.
    virtual bool HasRemoteLocks(const FileId& fileId, const FileId& parentId) = 0;
    // Parent-directory locks and file locks.
    virtual FileLocksInfo ListLocks() = 0;

    virtual ~FileLocking() = default;
};

} // namespace V3
