/*
 * Lets the base class settle a root pointer conflict and then sets the version of each returned
 * update to the default one; an empty answer passes through as it is.
 */
#include "Metadata/V3/FileLayoutConflicts.h"

namespace V3 {

FileLayoutConflicts::FileLayoutConflicts(const ObjectLayout::LayoutKvHelperBase* layoutHelper)
    : FileNodeConflictsBase("Conflicts.FileLayout", layoutHelper)
{}

std::vector<TransactionUpdates>
FileLayoutConflicts::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    std::vector<TransactionUpdates> resolved = FileNodeConflictsBase::ResolveConflict(conflicts);
    for (TransactionUpdates& group : resolved)
    {
        for (KeyValueUpdate& update : group)
        {
            update.version = Version();
        }
    }
    return resolved;
}

} // namespace V3
