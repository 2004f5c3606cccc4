/*
 * Forwards each step to the cache's transaction and flags its success, so the destructor rolls
 * back only an unfinished scope.
 */
#include "BlockStore/Cache/TransactionScope.h"

#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"

#include <exception>

namespace BlockStore {

TransactionScope::TransactionScope(CacheTransactionBase* transaction)
    : transaction(transaction)
    , exceptionsAtCreation(std::uncaught_exceptions())
{
    transaction->Begin();
}

TransactionScope::~TransactionScope()
{
    if (!done)
    {
        Rollback();
    }
}

void TransactionScope::Commit()
{
    PROFILE_FUNCTION();
    transaction->Commit();
    // Set only after the commit returns: if it throws, the destructor still rolls back.
    done = true;
}

void TransactionScope::Hold()
{
    PROFILE_FUNCTION();
    transaction->Hold();
    done = true;
}

void TransactionScope::Rollback()
{
    PROFILE_FUNCTION();
    transaction->Rollback();
    done = true;
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Warning))
    {
        // A scope made with one exception in flight blames an exception only at two or more.
        log.Log(LogLevel::Warning, "Cache transaction aborted",
                std::uncaught_exceptions() > exceptionsAtCreation
                    ? " due to an unhandled exception."
                    : ".");
    }
}

} // namespace BlockStore
