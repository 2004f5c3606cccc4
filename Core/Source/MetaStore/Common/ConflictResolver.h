#pragma once

#include "MetaStore/Common/TransactionConflictsProvider.h"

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
    // The updates whose key matches neither key of any conflict pair, in list order.
    TransactionUpdates WithoutConflicting(const TransactionUpdates& updates) const;

    TransactionConflicts conflicts;
    TransactionUpdates theirUpdates;
    TransactionUpdates ourUpdates;
};
