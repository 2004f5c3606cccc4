#pragma once

#include "FileSystem/Locking/SerializableClientLock.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyRangeLocking/LockingManager.h"

// The application locks of this node's open handles: whole-file and byte-range locks on the
// interval keys of FileLockKeys.h, kept in memory only, so that they arbitrate between the handles
// of this node and vanish with the client. Each handle is an owner of its own.
//
// Used from the file-locking actor's fibers only, like every lock manager.
class AppLocksManager : public KeyRangeLocking::LockingManager<KeyRangeLocking::LockedInterval>
{
public:
    // Takes the lock when no held interval conflicts; an owner's own ProtectedWrite does not keep
    // it from ProtectedRead. Returns whether it took it; throws std::out_of_range for a type above
    // Exclusive.
    bool Lock(const KeyRangeLocking::LockedInterval& interval, KeyRangeLocking::LockType type);

    // The strongest type held on exactly the client lock's file and range: for a whole-file lock
    // the whole-file intervals of the file, for a byte range the intervals with exactly its first
    // and last offsets. Nil when there is none.
    KeyRangeLocking::LockType GetPrivilegeLevel(const ClientLock& lock) const;
};
