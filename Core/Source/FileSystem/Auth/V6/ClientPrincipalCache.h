#pragma once

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Auth/V6/PrincipalManagerKeyStoreAdapter.h"

#include <cstdint>
#include <functional>
#include <memory>

class TupleMemKeyStore;

namespace Auth::V6 {

class PrincipalHelper;
class PrincipalKeyValueHelper;

// The one object through which principal management changes and reads principals, groups and
// memberships. A change is checked against an in-memory copy, carried out by the principal
// service (the `remote` actor: the hub proxy, or the in-process manager of an in-memory
// filespace), and only then applied to the copy. When a change may have reached the service
// without reaching the copy (time-out, lost connection, a failed local step) the cache marks
// itself invalidated, so the next check loads the copy again. The copy is loaded on demand, to
// two depths: the current user's login items, or all principals and memberships.
//
// Lives inside one actor and is used from its fibers only; no locks. Every remote call suspends
// the calling fiber (Actor::AwaitCall at the current priority), during which the actor may run
// further operations on the cache: an invalidation that arrives while a load waits leaves the
// cache invalidated when the load completes.
class ClientPrincipalCache : public PrincipalManagerKeyStoreAdapter, public Logger
{
public:
    enum class State : std::uint32_t
    {
        // Nothing loaded since construction or the last Reset.
        NotLoaded = 0,
        // The copy may differ from the service.
        Invalidated = 1,
        // A load has started and not completed (also after a load that failed).
        Loading = 2,
        // The copy holds the current user's login items.
        Unlockable = 3,
        // The copy holds all principals and memberships.
        Loaded = 4,
    };

    using RemoteOperation = std::function<void()>;
    using LocalOperation = std::function<void()>;

    // remote: the actor serving RemotePrincipalManager for the filespace.
    ClientPrincipalCache(ActorRef remote, std::shared_ptr<const PrincipalKeyValueHelper> helper);
    ~ClientPrincipalCache() override;

    // The change operations: the check on the copy (whose refusal is thrown before anything is
    // sent), then Execute with the service's call and the change of the copy. The node id goes to
    // the service only; the copy never keeps a SCRAM record.
    void CreatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override;
    void UpdatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override;
    void DeletePrincipal(const ConstTuple& principalKey, NodeId node) override;
    void AddMembership(const ConstKeyValue& membership, NodeId node) override;
    void RemoveMembership(const ConstTuple& membershipKey, NodeId node) override;

    // Forwarded to the service; neither the copy nor the state is read or changed. While the
    // debug condition "TimeoutListLoginItems" is set, ListLoginItems throws TimeoutException
    // "I/O timeout." before anything is sent.
    ListResponse ListPrincipals(const ListPrincipalsParams& params) override;
    ListResponse ListMemberships(const ListMembershipsParams& params) override;
    ListLoginItemsResponse ListLoginItems(const ListLoginItemsParams& params) override;

    // Reads the copy as it is, whatever the state.
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) override;

    // Unless Loaded: replaces the copy with all principal and membership records, ending Loaded
    // when no invalidation came meanwhile. A failed listing passes to the caller, leaves the copy
    // as it was and the state Loading.
    void CheckLoaded();
    // Unless Unlockable or Loaded: replaces the copy with the login items, ending Unlockable when
    // no invalidation came meanwhile. Failures as CheckLoaded.
    void CheckUnlockable();
    // Marks the copy as possibly different from the service.
    void Invalidate();
    // Empties the copy and returns to NotLoaded; an earlier invalidation stays recorded, so a
    // load in flight still ends in the state it would have.
    void Reset();

    State GetState() const { return state; }

    // Runs the remote part, then the local part. A TimeoutException or TransportException of the
    // remote part is logged, invalidates the cache and is rethrown; any other error of it passes
    // unchanged and changes nothing. Any error of the local part is logged, invalidates the cache
    // and becomes UserException "Principal operation failed!".
    void Execute(const RemoteOperation& remoteOperation, const LocalOperation& localOperation);

private:
    void LoadLoginItems();
    void LoadAll();
    void SetInvalidated();

    const ActorRef remote;
    const std::unique_ptr<TupleMemKeyStore> store;
    const std::unique_ptr<PrincipalHelper> principalHelper;
    State state = State::NotLoaded;
    bool invalidated = false;
};

} // namespace Auth::V6
