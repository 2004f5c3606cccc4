#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/ResolutionStrategy.h"

#include <functional>
#include <string>

// The one transaction of a default resolution: their non-conflicting updates in order, then the
// winner of each conflict pair in pair order (ours when `oursWins` says so, else theirs), every
// update with the zero version. Our non-conflicting updates are in the store already.
TransactionUpdates
ResolveByWinners(const TransactionConflictsProvider& conflicts,
                 const std::function<bool(const TransactionConflict&)>& oursWins);

// The strategy the version stage uses when no other is registered: their side wins every
// conflict except where our side deleted the key, and their updates outside the conflicts are
// applied too; our updates outside the conflicts are not part of the result. Every update of the
// result carries the zero version.
class DefaultConflictResolver : public Logger, public ResolutionStrategy
{
public:
    explicit DefaultConflictResolver(const std::string& loggerName = "Conflicts.Default");

    // One group: their non-conflicting updates in order, then one update per conflict pair in
    // order (ours when we deleted the key, else theirs). Errors of the tuple layer pass through.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // Answers every conflict: an empty function.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;
};
