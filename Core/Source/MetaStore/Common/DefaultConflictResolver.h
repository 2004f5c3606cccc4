#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/ResolutionStrategy.h"

#include <string>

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
