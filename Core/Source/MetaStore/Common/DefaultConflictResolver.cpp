#include "MetaStore/Common/DefaultConflictResolver.h"

#include "MetaStore/Common/ZeroVersion.h"

DefaultConflictResolver::DefaultConflictResolver(const std::string& loggerName)
    : Logger(loggerName)
{}

std::vector<TransactionUpdates>
DefaultConflictResolver::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    TransactionUpdates group = conflicts.GetTheirUpdates(false);
    for (KeyValueUpdate& update : group)
    {
        update.version = ZeroVersion;
    }
    for (TransactionConflict& pair : conflicts.GetConflicts())
    {
        KeyValueUpdate& winner =
            pair.first.kind == KeyStoreOperation::Delete ? pair.first : pair.second;
        winner.version = ZeroVersion;
        group.push_back(std::move(winner));
    }
    std::vector<TransactionUpdates> result;
    result.push_back(std::move(group));
    return result;
}

std::function<bool(const ConstTuple&)> DefaultConflictResolver::GetConflictFilter() const
{
    return {};
}
