/*
 * Drives a key store transaction through begin and one of three endings, and tells registered
 * listeners about each step that succeeds. The base class keeps the no-suspend region entered
 * exactly while its flag is set and leaves the real work to the Do methods, which the derived
 * class forwards to the key store. Listeners hear of a step only after its Do method returns, so
 * one that throws goes unannounced.
 */
#include "BlockStore/Cache/CacheTransaction.h"

#include "Actors/AwaitContextCheck.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <algorithm>

namespace BlockStore {

namespace {

constexpr const char* regionName = "cache transaction";

} // namespace

NotifyingCacheTransaction::~NotifyingCacheTransaction()
{
    // Only the region is given back here; nothing is committed, rolled back or announced.
    if (inTransaction)
    {
        LeaveNoSuspendRegion();
    }
}

void NotifyingCacheTransaction::Begin()
{
    // Thrown before any state changes, so the running transaction and its region stay as they
    // were.
    if (inTransaction && AreAwaitChecksEnabled())
    {
        THROW_EXCEPTION(AssertionFailedException("Cache transaction begun inside a running one"));
    }
    if (!inTransaction)
    {
        EnterNoSuspendRegion(regionName);
    }
    inTransaction = true;
    try
    {
        DoBegin();
    }
    catch (...)
    {
        // Nothing began: no scope will end it, and the fiber must stay free to await.
        End();
        throw;
    }
    Notify(&CacheTransactionListener::OnTransactionBegin);
}

void NotifyingCacheTransaction::Commit()
{
    // Leaving the region first means a throw from DoCommit cannot keep the fiber barred from
    // awaiting.
    End();
    DoCommit();
    Notify(&CacheTransactionListener::OnTransactionCommit);
}

void NotifyingCacheTransaction::Hold()
{
    End();
    DoHold();
    // Listeners cannot tell a hold from a commit.
    Notify(&CacheTransactionListener::OnTransactionCommit);
}

void NotifyingCacheTransaction::Rollback()
{
    End();
    DoRollback();
    Notify(&CacheTransactionListener::OnTransactionRollback);
}

void NotifyingCacheTransaction::AddListener(CacheTransactionListener* listener)
{
    listeners.push_back(listener);
    // A listener that joins midway still gets a begin before the ending it will hear.
    if (inTransaction)
    {
        listener->OnTransactionBegin();
    }
}

void NotifyingCacheTransaction::RemoveListener(CacheTransactionListener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void NotifyingCacheTransaction::ClearListeners()
{
    listeners.clear();
}

void NotifyingCacheTransaction::End()
{
    // Makes a call without a running transaction harmless: the region is left only if it was
    // entered.
    if (inTransaction)
    {
        LeaveNoSuspendRegion();
    }
    inTransaction = false;
}

template <typename Notification>
void NotifyingCacheTransaction::Notify(Notification notification)
{
    // By index: a listener that removes itself while being told must not invalidate the walk.
    for (std::size_t i = 0; i < listeners.size(); ++i)
    {
        (listeners[i]->*notification)();
    }
}

CacheTransaction::CacheTransaction(std::shared_ptr<TransactionKeyStore> keyStore)
    : keyStore(std::move(keyStore))
{}

CacheTransaction::~CacheTransaction() = default;

void CacheTransaction::DoBegin()
{
    keyStore->Begin();
}

void CacheTransaction::DoCommit()
{
    keyStore->Commit();
}

void CacheTransaction::DoHold()
{
    keyStore->Hold();
}

void CacheTransaction::DoRollback()
{
    keyStore->Rollback();
}

} // namespace BlockStore
