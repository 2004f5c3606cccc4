/*
 * Settles conflicts between two sides' updates to keys in the configured key spaces. Our update
 * wins unless theirs is a delete. The outcome is one transaction that holds the winner of each
 * conflict, followed by the updates GetTheirUpdates supplies; an empty list means that this
 * strategy proposes nothing.
 */
#include "KeyStore/V3/KeyStoreSynchronizer/PrioritySpacesConflicts.h"

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/TupleElement.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"

#include <algorithm>
#include <utility>

namespace V3 {

PrioritySpacesConflicts::PrioritySpacesConflicts(std::vector<std::uint8_t> prioritySpaces)
    : Logger("Conflicts.PrioritySpaces")
    , prioritySpaces(std::move(prioritySpaces))
{}

bool PrioritySpacesConflicts::IsPrioritySpace(const ConstTuple& key) const
{
    const std::uint64_t keySpace = key.Get(0).ScalarAsUint64();
    return std::any_of(prioritySpaces.begin(), prioritySpaces.end(),
                       [keySpace](std::uint8_t space) { return space == keySpace; });
}

std::vector<TransactionUpdates>
PrioritySpacesConflicts::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    TransactionConflicts pairs = conflicts.GetConflicts();
    // The first pair's key stands for the whole transaction; the keys of later pairs are not
    // checked.
    if (pairs.empty() || !IsPrioritySpace(pairs.front().first.key))
    {
        return {};
    }
    const bool logging = IsEnabled(LogLevel::Info);
    TransactionUpdates resolved;
    for (TransactionConflict& pair : pairs)
    {
        // Any kind but Put is a delete.
        const bool theirsWins = pair.second.kind != KeyStoreOperation::Put;
        KeyValueUpdate& winner = theirsWins ? pair.second : pair.first;
        if (logging)
        {
            Log(LogLevel::Info,
                theirsWins ? "Resolved priority space conflict by using their side: "
                           : "Resolved priority space conflict by using our side: ",
                FormatKeyValueUpdateBrief(winner));
        }
        // The winner leaves with a default Version instead of the one it had on its side. Logging
        // has to come before the move below, which may empty the update.
        winner.version = Version();
        resolved.push_back(std::move(winner));
    }
    for (KeyValueUpdate& update : conflicts.GetTheirUpdates(false))
    {
        update.version = Version();
        resolved.push_back(std::move(update));
    }
    // A list with one entry: a single proposal, not one per conflict.
    std::vector<TransactionUpdates> result;
    result.push_back(std::move(resolved));
    return result;
}

std::function<bool(const ConstTuple&)> PrioritySpacesConflicts::GetConflictFilter() const
{
    return {};
}

} // namespace V3
