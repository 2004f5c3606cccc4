#pragma once

#include "FileSystem/Locking/FileLockingRecords.h"
#include "FileSystem/Locking/PrelockListGen.h"

#include <cstdint>

// The operations of the file-locking actor of filespaces of version 4 and later, reached by
// method calls. A bool result is true when the lock was granted and false when it was refused:
// a refusal is not a failure. Failures are exceptions carried back to the caller.
class FileLocking
{
public:
    // What the caller knows of the file it locks.
    enum class Hint : std::uint8_t
    {
        None = 0,
        // A file whose locks are to be released quickly (its extension, or the opening
        // application joined to it, is listed in HighContentionLockingExtensions).
        HighContention = 1,
    };

    virtual ~FileLocking() = default;

    // The whole-file lock that an open handle asks for, with the files to pre-lock along.
    virtual bool LockFile(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                          const PrelockListGen::Func& prelock, Hint hint) = 0;
    // The exclusive whole-file lock per node asked for instead of LockFile for "indd" files.
    virtual bool LockFileExclPerNode(const FileHandle& handle) = 0;
    // Drops every lock of a handle that is being closed.
    virtual void ClearLocks(const FileHandle& handle) = 0;
    virtual bool LockByteRange(const LockFileParams& params) = 0;
    virtual void UnlockByteRange(const UnlockFileParams& params) = 0;
    // Renews the node's locks at the hub; the actor calls it itself.
    virtual void RenewLock() = 0;
    // Takes one exclusive hold of the client lock of an entry.
    virtual bool AcquireClientLockExclusive(const FileId& id,
                                            const PrelockListGen::Func& prelock) = 0;
    // Gives back one hold taken by AcquireClientLockExclusive.
    virtual void ReleaseClientLockExclusive(const FileId& id) = 0;
    // The filespace's file locks; parentLocks stays empty.
    virtual FileLocksInfo ListLocks(ListLocksPolicy policy) = 0;
};
