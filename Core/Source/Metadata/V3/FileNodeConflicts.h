#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/ResolutionStrategy.h"

#include <functional>
#include <vector>

class FileMetadataKvHelperBase;

namespace V3 {

// The resolution of two clients' changes of one file's global metadata record in a filespace of
// version 3 (131, FileId): a delete on our side wins, any other case keeps theirs. The records
// hold no root pointer, so nothing is marked for collection, and nothing but the winner is
// returned. Never writes to the store; logs to "Conflicts.FileNode".
class FileNodeConflicts : public Logger, public ResolutionStrategy
{
public:
    // The helper (a V3::FileMetadataKvHelper) is borrowed and must outlive the strategy.
    explicit FileNodeConflicts(const FileMetadataKvHelperBase* fileMetadataHelper);

    // One transaction holding the winner with the zero version. Empty (declined) when there is
    // no conflict or the first one is not on a global metadata key. Throws ConflictException
    // "Unsupported conflict in the filestore." with the number of conflicts when the batch holds
    // more than one; nothing is returned then.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // No filter: the strategy recognises its own conflicts when asked.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

private:
    const FileMetadataKvHelperBase* fileMetadataHelper;
};

} // namespace V3
