#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/Common/TransactionConflictsProvider.h"

#include <functional>
#include <vector>

// Decides how a conflict situation is resolved: the groups of updates to apply, one group per
// transaction, in order.
class ResolutionStrategy
{
public:
    virtual ~ResolutionStrategy() = default;

    virtual std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) = 0;

    // Whether the store should ask this strategy at all, judged from the first conflicting key;
    // an empty function is no filter of its own and accepts every key.
    virtual std::function<bool(const ConstTuple&)> GetConflictFilter() const = 0;
};
