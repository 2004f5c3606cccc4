/*
 * Filters update lists by the keys in conflict. The getters return copies, either of the whole
 * stored list or of what WithoutConflictingKeys leaves, so callers can change the result without
 * touching the resolver's state.
 */
#include "MetaStore/Common/ConflictResolver.h"

#include <algorithm>

// Scans every pair until one matches, so filtering a list costs updates times conflicts. With no
// conflicts nothing matches and the filter keeps every update.
bool IsConflictingKey(const ConstTuple& key, const TransactionConflicts& conflicts)
{
    return std::any_of(conflicts.begin(), conflicts.end(), [&](const TransactionConflict& pair) {
        return key.Compare(pair.second.key, true) == 0 || key.Compare(pair.first.key, true) == 0;
    });
}

TransactionUpdates WithoutConflictingKeys(const TransactionUpdates& updates,
                                          const TransactionConflicts& conflicts)
{
    TransactionUpdates result;
    for (const KeyValueUpdate& update : updates)
    {
        if (!IsConflictingKey(update.key, conflicts))
        {
            result.push_back(update);
        }
    }
    return result;
}

TransactionUpdates ConflictResolver::GetOurUpdates(bool includeConflicting) const
{
    return includeConflicting ? ourUpdates : WithoutConflictingKeys(ourUpdates, conflicts);
}

TransactionUpdates ConflictResolver::GetTheirUpdates(bool includeConflicting) const
{
    return includeConflicting ? theirUpdates : WithoutConflictingKeys(theirUpdates, conflicts);
}
