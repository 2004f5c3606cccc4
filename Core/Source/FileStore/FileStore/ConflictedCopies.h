#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/TransactionUpdates.h"

// Keeps what the losing side of a conflict on a file's record wrote as a file of its own, so
// that acknowledged writes outlive a lost lock. Served by the file system ("FileSystem"), which
// names and encrypts directory entries, for the file store, which settles the conflict; the
// records come back to be written with the resolution, in one of its transactions.
class ConflictedCopies
{
public:
    virtual ~ConflictedCopies() = default;

    // The records of a new file beside `original`, in its directory, named as it is followed by
    // "_conflicted" (once more for each name already taken), whose global metadata record holds
    // `record`: the losing side's value of the original's record, layout and all. The new file
    // shares the original's key, so the blocks that layout names open under it; nothing is
    // copied and nothing is written here. Empty when the original has no entry to name it after
    // (deleted meanwhile). Throws the store's and the crypto context's errors.
    virtual TransactionUpdates MakeConflictedCopy(const FileId& original, const Tuple& record) = 0;
};
