#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/TransactionUpdates.h"

// Keeps what the losing side of a conflict on a file's record wrote as a file of its own, so
// that acknowledged writes outlive a lost lock. Served by the file system ("FileSystem"), which
// names and encrypts directory entries and copies file data, for the file store, which settles
// the conflict; the records come back to be written with the resolution, in one of its
// transactions.
class ConflictedCopies
{
public:
    virtual ~ConflictedCopies() = default;

    // The records that hold `record` (the losing side's value of the original's record, layout
    // and all) until its bytes are copied into a new file beside `original`, in its directory,
    // named as it is followed by "_conflicted" (once more for each name already taken). The copy
    // is made after these records commit, into objects of the new file's own, and only then is
    // the losing root marked for collection under the original's id: no object is ever named by
    // two files. Nothing is written here. Empty when the original has no entry to name it after
    // (deleted meanwhile). Throws the store's errors, and IoException when the pending copy
    // cannot be remembered for a restart.
    virtual TransactionUpdates MakeConflictedCopy(const FileId& original, const Tuple& record) = 0;
};
