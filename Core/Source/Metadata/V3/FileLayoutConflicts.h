#pragma once

#include "Metadata/FileNodeConflicts.h"

namespace V3 {

// The resolution of two clients' changes of one file's root pointer record in a filespace of
// version 3, which the log store registers with the metadata store: a delete on our side wins,
// any other case keeps theirs, and the losing root pointer is written as an object record, which
// hands its object to garbage collection. Their unrelated updates pass on; ours are dropped.
// Logs to "Conflicts.FileLayout".
//
// No object is marked when the loser is a delete (both sides deleting: there is no losing
// pointer), when the loser's value cannot be read (logged), or when the winner points where the
// loser does: collecting that object would take the winner's data with it.
class FileLayoutConflicts : public FileNodeConflictsBase
{
public:
    // The helper (an ObjectLayout::V3::LayoutKvHelper) is borrowed and must outlive the strategy.
    explicit FileLayoutConflicts(const ObjectLayout::LayoutKvHelperBase* layoutHelper);

    // As the base resolves, with the zero version on every update returned.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
};

} // namespace V3
