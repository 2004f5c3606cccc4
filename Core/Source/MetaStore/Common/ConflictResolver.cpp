#include "MetaStore/Common/ConflictResolver.h"

#include <algorithm>

TransactionUpdates ConflictResolver::GetOurUpdates(bool includeConflicting) const
{
    return includeConflicting ? ourUpdates : WithoutConflicting(ourUpdates);
}

TransactionUpdates ConflictResolver::GetTheirUpdates(bool includeConflicting) const
{
    return includeConflicting ? theirUpdates : WithoutConflicting(theirUpdates);
}

TransactionUpdates ConflictResolver::WithoutConflicting(const TransactionUpdates& updates) const
{
    TransactionUpdates result;
    for (const KeyValueUpdate& update : updates)
    {
        const bool conflicting =
            std::any_of(conflicts.begin(), conflicts.end(), [&](const TransactionConflict& pair) {
                return update.key.Compare(pair.second.key, true) == 0 ||
                       update.key.Compare(pair.first.key, true) == 0;
            });
        if (!conflicting)
        {
            result.push_back(update);
        }
    }
    return result;
}
