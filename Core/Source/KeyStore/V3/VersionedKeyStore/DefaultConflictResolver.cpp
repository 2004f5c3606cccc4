/*
 * Chooses one side of a conflicting pair by kind and version, and has ResolveByWinners turn these
 * choices into the single transaction that is returned.
 */
#include "KeyStore/V3/VersionedKeyStore/DefaultConflictResolver.h"

#include "MetaStore/Common/DefaultConflictResolver.h"

namespace V3 {

namespace DefaultConflictResolverLocal {

bool OursWins(const TransactionConflict& pair)
{
    const KeyValueUpdate& ours = pair.first;
    const KeyValueUpdate& theirs = pair.second;
    // Any kind but Put is a delete.
    if (ours.kind != KeyStoreOperation::Put)
    {
        // Tested before their kind, so ours also wins when both sides deleted.
        return true;
    }
    if (theirs.kind != KeyStoreOperation::Put)
    {
        return false;
    }
    // Strictly smaller, so equal versions go to their side: theirs (1, 9) loses to ours (2, 5) on
    // the node id.
    return theirs.version < ours.version;
}

} // namespace DefaultConflictResolverLocal

DefaultConflictResolver::DefaultConflictResolver()
    : Logger("Conflicts.Default")
{}

DefaultConflictResolver::~DefaultConflictResolver() = default;

std::vector<TransactionUpdates>
DefaultConflictResolver::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    std::vector<TransactionUpdates> result;
    result.push_back(ResolveByWinners(conflicts, DefaultConflictResolverLocal::OursWins));
    return result;
}

std::function<bool(const ConstTuple&)> DefaultConflictResolver::GetConflictFilter() const
{
    return {};
}

} // namespace V3
