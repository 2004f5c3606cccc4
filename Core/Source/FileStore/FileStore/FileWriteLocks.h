#pragma once

#include "Common/FileId/FileId.h"

// What the file store asks the node's "FileLockingClient" when it settles a conflict on a file's
// record: whether what this node wrote there was written under a whole-file write lock. Declared
// here, below the file system whose locking client answers it, so that the file store reaches the
// answer without knowing the locking client. An actor that keeps no client locks may serve it
// with these defaults.
class FileWriteLocks
{
public:
    virtual ~FileWriteLocks() = default;

    // Whether this node holds a client lock of the whole file that keeps every other node from
    // locking it for writing, a handle of this node was granted it for writing, and this node
    // has not learnt of its loss: what it wrote there cannot meet another node's write made
    // under a lock. A lock held only as a prelock does not count: another node may open the
    // file without a lock and write it after this node did. False where client locks are not
    // kept.
    virtual bool HoldsWriteLock(const FileId& id)
    {
        static_cast<void>(id);
        return false;
    }
    // Whether this node held such a lock of the file when the hub ended its lease, and the hub
    // has not granted it one again since: what it wrote there before may meet what another
    // node wrote under the lock meanwhile, and both were acknowledged. False where client
    // locks are not kept.
    virtual bool LostWriteLock(const FileId& id)
    {
        static_cast<void>(id);
        return false;
    }
};
