#pragma once

#include "MetaStore/Common/TransactionConflictsProvider.h"
#include "MetaStore/Common/TransactionUpdates.h"

#include <memory>
#include <vector>

class ActorRefBase;

// Asks a registered resolution strategy, served by an actor, how to resolve conflicts. The
// metadata-store actor implements it for its store.
class ConflictResolutionProvider
{
public:
    virtual ~ConflictResolutionProvider() = default;

    // The groups of updates to apply, one per transaction; empty when the strategy does not
    // resolve the conflicts.
    virtual std::vector<TransactionUpdates>
    RequestResolution(TransactionConflictsProvider& conflicts,
                      std::shared_ptr<ActorRefBase> strategy) = 0;
};
