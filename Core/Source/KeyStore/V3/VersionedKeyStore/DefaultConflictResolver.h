#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/ResolutionStrategy.h"

#include <functional>
#include <vector>

namespace V3 {

// The strategy that settles a conflict of the versioned key store when no registered strategy
// does. A delete wins over a put (ours first), and between two puts the later writer in Version
// order (node id, then counter) wins, their side on a tie, so that every node settles the same
// pair the same way. Never logs; logger "Conflicts.Default".
class DefaultConflictResolver : public ResolutionStrategy, public Logger
{
public:
    DefaultConflictResolver();
    ~DefaultConflictResolver() override;

    // Exactly one transaction, also when it is empty: their non-conflicting updates in order,
    // then one winner per conflict pair in pair order, every update with the zero version.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;

    // Answers every conflict: an empty function.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;
};

} // namespace V3
