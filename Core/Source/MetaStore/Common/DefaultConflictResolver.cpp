/*
 * Settles all conflicts in one group of updates: their non-conflicting updates first, then one
 * winner per pair.
 */
#include "MetaStore/Common/DefaultConflictResolver.h"

#include "MetaStore/Common/ZeroVersion.h"

DefaultConflictResolver::DefaultConflictResolver(const std::string& loggerName)
    : Logger(loggerName)
{}

TransactionUpdates ResolveByWinners(const TransactionConflictsProvider& conflicts,
                                    const std::function<bool(const TransactionConflict&)>& oursWins)
{
    // Leaving out the conflicting keys here keeps a losing update of theirs from being applied
    // beside the winner.
    TransactionUpdates group = conflicts.GetTheirUpdates(false);
    for (KeyValueUpdate& update : group)
    {
        update.version = ZeroVersion;
    }
    for (TransactionConflict& pair : conflicts.GetConflicts())
    {
        // The pairs are a copy returned by value, so the winner can be changed and moved from.
        KeyValueUpdate& winner = oursWins(pair) ? pair.first : pair.second;
        winner.version = ZeroVersion;
        group.push_back(std::move(winner));
    }
    return group;
}

std::vector<TransactionUpdates>
DefaultConflictResolver::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    std::vector<TransactionUpdates> result;
    result.push_back(ResolveByWinners(conflicts, [](const TransactionConflict& pair) {
        // Our side wins only when it deletes the key; otherwise theirs does.
        return pair.first.kind == KeyStoreOperation::Delete;
    }));
    return result;
}

std::function<bool(const ConstTuple&)> DefaultConflictResolver::GetConflictFilter() const
{
    return {};
}
