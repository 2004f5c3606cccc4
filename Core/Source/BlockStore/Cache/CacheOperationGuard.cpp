#include "BlockStore/Cache/CacheOperationGuard.h"

#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

namespace BlockStore {

namespace CacheOperationGuardLocal {

std::shared_ptr<RemoveLock> MakeOperationLock(Actor* context)
{
    return std::make_shared<RemoveLock>(RemoveLock::ForContext(context));
}

} // namespace CacheOperationGuardLocal

CacheGuard::CacheGuard(Actor* context)
    : context(context)
    , operationLock(CacheOperationGuardLocal::MakeOperationLock(context))
    , reconfiguration(std::make_unique<SingleOperation>(context))
{}

CacheGuard::~CacheGuard()
{
    try
    {
        // Closing waits only while operations still run; the owner destroys the guard on its
        // own actor, where that wait can suspend.
        if (operationLock && !operationLock->IsClosed())
        {
            operationLock->Close();
        }
    }
    catch (...)
    {
        // The actor stopped while waiting: nothing is left to wait for.
    }
}

CacheOperationGuard::CacheOperationGuard(RemoveLock* lock)
    : lock(lock)
{
    acquired = lock != nullptr && lock->Acquire();
    if (!acquired)
    {
        THROW_EXCEPTION(CacheStoppedException(),
                        "All IO calls will be rejected during cache enable/disable.");
    }
}

CacheOperationGuard::CacheOperationGuard(CacheGuard& guard)
    : CacheOperationGuard(guard.GetOperationLock())
{
    // Set after the delegated constructor admitted the operation, so a refused one holds nothing.
    keepAlive = guard.operationLock;
}

CacheOperationGuard::~CacheOperationGuard()
{
    if (acquired)
    {
        lock->Release();
    }
}

CacheReconfigurationGuard::CacheReconfigurationGuard(CacheGuard& guard)
    : guard(&guard)
{
    guard.reconfiguration->AwaitBegin();
    holding = true;
    // Keep the closed lock alive for the operations that still release it after the close.
    const std::shared_ptr<RemoveLock> closing = guard.operationLock;
    try
    {
        closing->Close();
    }
    catch (...)
    {
        End();
        throw;
    }
}

CacheReconfigurationGuard::~CacheReconfigurationGuard()
{
    End();
}

void CacheReconfigurationGuard::End()
{
    if (!holding)
    {
        return;
    }
    holding = false;
    guard->operationLock = CacheOperationGuardLocal::MakeOperationLock(guard->context);
    guard->reconfiguration->End();
}

} // namespace BlockStore
