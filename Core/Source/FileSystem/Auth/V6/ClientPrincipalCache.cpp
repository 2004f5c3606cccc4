/*
 * Every change takes the same path: the helper checks it against the store, Execute makes the
 * remote call, and only after that call returns does the helper apply the change to the store.
 * Loads run the other way, collecting the service's listings in a batch and then swapping the
 * store's whole content for it. The state says how much the last load brought in, and a separate
 * flag remembers an invalidation that arrives while a load is waiting. Change and read calls never
 * load anything themselves, so a caller that needs records first calls CheckLoaded or
 * CheckUnlockable.
 */
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"

#include <utility>

namespace Auth::V6 {

// The helper receives a bare pointer into the store. Members are initialised in the order the
// class declares them, so store has to stay declared before principalHelper: it then exists when
// the pointer is taken and is destroyed after the helper.
ClientPrincipalCache::ClientPrincipalCache(ActorRef remote,
                                           std::shared_ptr<const PrincipalKeyValueHelper> helper)
    : Logger("ClientPrincipalCache")
    , remote(std::move(remote))
    , store(std::make_unique<TupleMemKeyStore>())
    , principalHelper(std::make_unique<PrincipalHelper>(std::move(helper), store.get()))
{}

// Defined here because the header only forward-declares the store and helper types, and unique_ptr
// needs them complete to delete them.
ClientPrincipalCache::~ClientPrincipalCache() = default;

void ClientPrincipalCache::CreatePrincipal(const ConstKeyValue& principal,
                                           const ConstKeyValue& scram, NodeId node)
{
    // The check judges by whatever the copy holds at this moment. CreateUser and CreateGroup load
    // the full copy beforehand; CreateRootUser does not.
    principalHelper->CheckCreatePrincipal(principal, scram);
    // Capturing by reference is sound because Execute runs both parts before it returns, even
    // though the fiber is suspended inside the first.
    Execute(
        [&] {
            Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::CreatePrincipal,
                                              principal, scram, node);
        },
        [&] { principalHelper->ApplyCreatePrincipal(principal, ConstKeyValue{}); });
}

void ClientPrincipalCache::UpdatePrincipal(const ConstKeyValue& principal,
                                           const ConstKeyValue& scram, NodeId node)
{
    principalHelper->CheckUpdatePrincipal(principal, scram);
    Execute(
        [&] {
            Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::UpdatePrincipal,
                                              principal, scram, node);
        },
        [&] { principalHelper->ApplyUpdatePrincipal(principal, ConstKeyValue{}); });
}

void ClientPrincipalCache::DeletePrincipal(const ConstTuple& principalKey, NodeId node)
{
    principalHelper->CheckDeletePrincipal(principalKey);
    Execute(
        [&] {
            Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::DeletePrincipal,
                                              principalKey, node);
        },
        [&] { principalHelper->ApplyDeletePrincipal(principalKey); });
}

void ClientPrincipalCache::AddMembership(const ConstKeyValue& membership, NodeId node)
{
    principalHelper->CheckAddMembership(membership);
    Execute(
        [&] {
            Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::AddMembership,
                                              membership, node);
        },
        [&] { principalHelper->ApplyAddMembership(membership); });
}

void ClientPrincipalCache::RemoveMembership(const ConstTuple& membershipKey, NodeId node)
{
    principalHelper->CheckRemoveMembership(membershipKey);
    Execute(
        [&] {
            Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::RemoveMembership,
                                              membershipKey, node);
        },
        [&] { principalHelper->ApplyRemoveMembership(membershipKey); });
}

RemotePrincipalManager::ListResponse
ClientPrincipalCache::ListPrincipals(const ListPrincipalsParams& params)
{
    return Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::ListPrincipals,
                                             params);
}

RemotePrincipalManager::ListResponse
ClientPrincipalCache::ListMemberships(const ListMembershipsParams& params)
{
    return Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::ListMemberships,
                                             params);
}

RemotePrincipalManager::ListLoginItemsResponse
ClientPrincipalCache::ListLoginItems(const ListLoginItemsParams& params)
{
    // When LoadLoginItems is the caller, this throw leaves the old copy in place and the state at
    // Loading, so the next CheckUnlockable tries again.
    if (IsDebugConditionSet("TimeoutListLoginItems"))
    {
        THROW_EXCEPTION(TimeoutException("I/O timeout."));
    }
    return Actor::AwaitCallAtCurrentPriority(remote, &RemotePrincipalManager::ListLoginItems,
                                             params);
}

std::unique_ptr<TupleIterator> ClientPrincipalCache::GetIterator(const KeyRangeQuery& query)
{
    return store->GetIterator(query);
}

void ClientPrincipalCache::CheckLoaded()
{
    // Loading counts as not loaded, which is how a load that failed gets repeated by the next
    // caller.
    if (state != State::Loaded)
    {
        LoadAll();
    }
}

void ClientPrincipalCache::CheckUnlockable()
{
    // Loaded passes too: the full copy already covers the login items, and loading them again
    // would shrink it and force another full load later.
    if (state != State::Unlockable && state != State::Loaded)
    {
        LoadLoginItems();
    }
}

void ClientPrincipalCache::Invalidate()
{
    SetInvalidated();
}

void ClientPrincipalCache::Reset()
{
    store->DeleteAll();
    state = State::NotLoaded;
}

void ClientPrincipalCache::SetInvalidated()
{
    // The state alone would not be enough, since a finishing load overwrites it. Example: LoadAll
    // sets Loading and waits in ListPrincipals; Invalidate then sets both fields; when LoadAll
    // ends, the flag stops it from setting Loaded, the state stays Invalidated and the next
    // CheckLoaded loads again.
    invalidated = true;
    state = State::Invalidated;
}

void ClientPrincipalCache::Execute(const RemoteOperation& remoteOperation,
                                   const LocalOperation& localOperation)
{
    // Only a time-out or a lost connection leaves it open whether the service acted. Other errors
    // leave this block uncaught, so the local part is skipped and the state stays as it was.
    try
    {
        remoteOperation();
    }
    catch (const TimeoutException&)
    {
        // The service may have made the change: the copy can no longer be trusted.
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, CurrentExceptionToString("Principal operation timed out: ",
                                                          ExceptionDetails::Brief));
        }
        SetInvalidated();
        throw;
    }
    catch (const TransportException&)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error,
                CurrentExceptionToString("Principal operation failed because of lost connection: ",
                                         ExceptionDetails::Brief));
        }
        SetInvalidated();
        throw;
    }
    // A block of its own, because the service has already accepted the change here: a failure now
    // means that the copy has fallen behind, whatever its type. A caller that receives the
    // UserException must not conclude that nothing was changed.
    try
    {
        localOperation();
    }
    catch (const std::exception&)
    {
        // The service has the change and the copy does not.
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error,
                CurrentExceptionToString("Principal operation failed: ", ExceptionDetails::Brief));
        }
        SetInvalidated();
        THROW_EXCEPTION(UserException("Principal operation failed!"));
    }
}

void ClientPrincipalCache::LoadLoginItems()
{
    // Cleared before the remote call suspends the fiber; clearing it afterwards would lose an
    // invalidation that came during the wait.
    invalidated = false;
    state = State::Loading;
    const ListLoginItemsResponse items = ListLoginItems(ListLoginItemsParams{});
    auto batch = store->CreateWriteBatch();
    if (items.user)
    {
        batch->Put(items.user->key, items.user->value);
    }
    for (const KeyValue& group : items.groups)
    {
        batch->Put(group.key, group.value);
    }
    for (const KeyValue& membership : items.memberships)
    {
        batch->Put(membership.key, membership.value);
    }
    if (items.extraPrincipal)
    {
        batch->Put(items.extraPrincipal->key, items.extraPrincipal->value);
    }
    // No suspension between clearing and committing: nobody sees the copy empty.
    store->DeleteAll();
    store->Commit(batch);
    if (!invalidated)
    {
        state = State::Unlockable;
    }
}

void ClientPrincipalCache::LoadAll()
{
    invalidated = false;
    state = State::Loading;
    auto batch = store->CreateWriteBatch();
    // The loop binds to a member of the returned temporary, which keeps the whole response alive
    // until the loop ends.
    for (const KeyValue& record : ListPrincipals(ListPrincipalsParams{}).records)
    {
        batch->Put(record.key, record.value);
    }
    // A second remote call, hence a second suspension. The store keeps its old content until both
    // listings have arrived, so a failure here discards only the batch.
    for (const KeyValue& record : ListMemberships(ListMembershipsParams{}).records)
    {
        batch->Put(record.key, record.value);
    }
    // The batch holds nothing but puts, so without this step records that the service has since
    // deleted would survive in the copy.
    store->DeleteAll();
    store->Commit(batch);
    if (!invalidated)
    {
        state = State::Loaded;
    }
}

} // namespace Auth::V6
