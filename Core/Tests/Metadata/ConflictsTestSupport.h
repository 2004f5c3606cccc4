#pragma once

// Two conflicting transactions as the metadata store's synchronisation presents them to a
// resolution strategy: the conflicts are the keys both update, in our transaction's order.

#include "MetaStore/Common/TransactionConflictsProvider.h"

#include <string_view>
#include <utility>

namespace MetadataTest {

class ConflictingTransactions : public TransactionConflictsProvider
{
public:
    ConflictingTransactions(TransactionUpdates ours, TransactionUpdates theirs)
        : ours(std::move(ours))
        , theirs(std::move(theirs))
    {
        // Every key that both sides update, in our transaction's order.
        for (const KeyValueUpdate& our : this->ours)
        {
            for (const KeyValueUpdate& their : this->theirs)
            {
                if (Same(our.key, their.key))
                {
                    conflicts.emplace_back(our, their);
                }
            }
        }
    }

    TransactionConflicts GetConflicts() const override { return conflicts; }
    TransactionUpdates GetOurUpdates(bool all) const override { return Filter(ours, all); }
    TransactionUpdates GetTheirUpdates(bool all) const override { return Filter(theirs, all); }

    TransactionConflicts conflicts;

private:
    static bool Same(const ConstTuple& left, const ConstTuple& right)
    {
        return std::string_view(left.GetData(), left.GetSize()) ==
               std::string_view(right.GetData(), right.GetSize());
    }

    TransactionUpdates Filter(const TransactionUpdates& updates, bool all) const
    {
        TransactionUpdates kept;
        for (const KeyValueUpdate& update : updates)
        {
            bool conflicting = false;
            for (const TransactionConflict& conflict : conflicts)
            {
                conflicting = conflicting || Same(update.key, conflict.first.key) ||
                              Same(update.key, conflict.second.key);
            }
            if (all || !conflicting)
            {
                kept.push_back(update);
            }
        }
        return kept;
    }

    TransactionUpdates ours;
    TransactionUpdates theirs;
};

} // namespace MetadataTest
