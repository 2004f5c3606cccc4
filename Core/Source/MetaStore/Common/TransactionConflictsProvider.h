#pragma once

#include "MetaStore/Common/TransactionUpdates.h"

// Presents one detected conflict situation to a resolution strategy: the conflicting key pairs
// and the two update lists that were compared (ours and theirs).
class TransactionConflictsProvider
{
public:
    virtual ~TransactionConflictsProvider() = default;

    // A copy of the conflict pairs.
    virtual TransactionConflicts GetConflicts() const = 0;

    // Copies of our (their) updates: all of them when includeConflicting is true, otherwise only
    // those whose key is in no conflict pair (on either side of the pair).
    virtual TransactionUpdates GetOurUpdates(bool includeConflicting) const = 0;
    virtual TransactionUpdates GetTheirUpdates(bool includeConflicting) const = 0;
};
