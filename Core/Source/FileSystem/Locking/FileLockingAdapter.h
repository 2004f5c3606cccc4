#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "FileSystem/Locking/PrelockListGen.h"
#include "KeyRangeLocking/KeyRangeLocking.h"

#include <memory>

// The file-system actor's one door to the file-locking actor of its filespace. It hides which
// locking interface the filespace speaks: below version 4 it sends V3::FileLocking operations,
// from version 4 on FileLocking operations, and gives its caller the same answer either way.
//
// Every call goes at priority 0 and is awaited without a time limit: on the fiber of the actor
// that runs it (the file-system actor, as a rule), or, from a thread outside the actor system,
// by blocking that thread. The adapter catches nothing: the locking actor's exceptions reach the
// caller unchanged, and a refused lock is a false answer (or a guard that is not locked), which
// the caller turns into LockingException where it must.
//
// No lock of its own: used from the fibers of the actor that owns it.
class FileLockingAdapter
{
public:
    // Records an exclusive hold taken around a create, move or delete, so that the operation's
    // clean-up can give it back. Never unlocks by itself: destroying a guard sends nothing.
    class FileLockGuard
    {
    public:
        // The answer of the lock call.
        bool IsLocked() const { return locked; }

        // Gives the hold back: a granted hold of a filespace of version 4 or later sends
        // FileLocking::ReleaseClientLockExclusive for the guarded file and waits for it, and is
        // no longer locked from then on, so a second Unlock sends nothing; a refused hold, or any
        // version-3 guard (whose answer only said that no other node held a lock), sends nothing.
        // The call's exceptions reach the caller, and the guard then stays locked, so that a
        // later Unlock tries again.
        void Unlock();

        const FileId& GetFileId() const { return fileId; }

    private:
        friend class FileLockingAdapter;

        FileLockGuard(ActorRef lockingActor, FilespaceVersion version, const FileId& fileId,
                      bool locked);

        ActorRef lockingActor;
        FilespaceVersion version;
        FileId fileId;
        bool locked;
    };

    // Over the filespace's file-locking actor and the filespace version. The actor may be empty
    // (a file system without file locking): every call then throws InvalidStateException.
    FileLockingAdapter(ActorRef lockingActor, FilespaceVersion version);

    // The lock an open handle asks for, with the pre-lock generator its caller chose (version 3
    // takes no generator and no hint).
    bool LockFileOnOpen(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                        const FileId& parentId, const PrelockListGen::Func& prelock,
                        FileLocking::Hint hint);
    // The exclusive lock per node of "indd" files.
    bool LockFileExclPerNode(const FileHandle& handle, const FileId& parentId);
    // Drops the locks of a handle being closed.
    void ClearLocks(const FileHandle& handle, const FileId& parentId);
    bool LockByteRange(const LockFileParams& params, const FileId& parentId);
    void UnlockByteRange(const UnlockFileParams& params, const FileId& parentId);

    // An exclusive hold of the entry (a directory about to receive a new name): version 3 locks
    // it as a parent; later versions take its client lock exclusively with FutureFileIds, holding
    // the file-system actor (when it is set and alive) until the answer arrives. A refusal still
    // yields a guard, not locked.
    std::unique_ptr<FileLockGuard> AcquireExclusive(const FileId& id);
    // An exclusive hold of an entry about to be deleted: version 3 asks whether another node
    // holds a lock on it and is locked when none does; later versions take its client lock
    // exclusively with FutureFileIdsAndSiblings.
    std::unique_ptr<FileLockGuard> AcquireForDelete(const FileId& id, const FileId& parentId);

    // The filespace's locks; version 3 ignores the policy and may fill both lists, later
    // versions leave parentLocks empty.
    FileLocksInfo ListLocks(ListLocksPolicy policy);

    // Returns once the locking actor has handled the call, after the messages its mailbox serves
    // before it.
    void Sync();

    // Set once, when the file-system actor starts; calls made before work all the same.
    void SetFileSystem(const ActorRefWeak& fileSystem);
    // Whether the calls read the parent id they are given: only version 3 sends it on, so later
    // versions need no lookup of it (any id will do).
    bool ReadsParentIds() const { return IsVersion3(); }

private:
    bool IsVersion3() const;

    ActorRef lockingActor;
    ActorRefWeak fileSystem;
    FilespaceVersion version;
};
