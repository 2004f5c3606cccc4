#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/Common/TransactionConflictsProvider.h"

// Whether the key equals our or their key of any conflict pair (case-sensitive comparison).
bool IsConflictingKey(const ConstTuple& key, const TransactionConflicts& conflicts);

// The updates whose key matches neither key of any conflict pair, in list order.
TransactionUpdates WithoutConflictingKeys(const TransactionUpdates& updates,
                                          const TransactionConflicts& conflicts);

// The conflict situation as the version stage found it, handed to a strategy by reference. The
// stage fills it by moving the three lists in.
class ConflictResolver : public TransactionConflictsProvider
{
public:
    // Each replaces (and destroys) the stored list.
    void SetConflicts(TransactionConflicts&& newConflicts) { conflicts = std::move(newConflicts); }
    void SetTheirUpdates(TransactionUpdates&& updates) { theirUpdates = std::move(updates); }
    void SetOurUpdates(TransactionUpdates&& updates) { ourUpdates = std::move(updates); }

    TransactionConflicts GetConflicts() const override { return conflicts; }
    TransactionUpdates GetOurUpdates(bool includeConflicting) const override;
    TransactionUpdates GetTheirUpdates(bool includeConflicting) const override;

private:
    TransactionConflicts conflicts;
    TransactionUpdates theirUpdates;
    TransactionUpdates ourUpdates;
};
