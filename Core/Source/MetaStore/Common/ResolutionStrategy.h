#pragma once

#include "MetaStore/Common/TransactionConflictsProvider.h"

#include <vector>

// Decides how a conflict situation is resolved: the groups of updates to apply, one group per
// transaction, in order.
class ResolutionStrategy
{
public:
    virtual ~ResolutionStrategy() = default;

    virtual std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) = 0;
};
