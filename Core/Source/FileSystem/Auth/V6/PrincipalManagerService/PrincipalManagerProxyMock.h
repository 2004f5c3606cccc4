#pragma once

#include "Actors/ActorRef.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMockControl.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalRecordLists.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/RemotePrincipalManager.h"
#include "KeyStore/Common/KeyValue.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <memory>
#include <string>
#include <vector>

class ActorSystem;

namespace Auth::V6 {

// The principal service of a filespace that runs entirely in memory: it serves
// RemotePrincipalManager like the principal manager proxy, but answers every call at once from
// three lists kept in the order the calls arrived, and never sends a request. Nothing is
// persisted; the records go with the last holder of their lists, which is the actor unless the
// creator handed it lists of its own.
//
// The lists hold owned copies. Principal records and SCRAM records are kept in pairs: entry i of
// one belongs to entry i of the other (an absent SCRAM record is kept as an empty one), and every
// change touches both at the same position. No operation reports a missing record, and duplicate
// keys are accepted. Keys are equal when the tuple comparison finds them equal. The node id of
// the changes is ignored.
//
// Runs on its actor, one message at a time; it never suspends inside an operation.
class PrincipalManagerProxyMock final
    : public ProxyBase<RemotePrincipalManager, PrincipalManagerProxyMockControl>
{
public:
    // dummyService: the service the proxy machinery addresses; no heartbeat or session-token
    // source. records: the lists to serve and change, which may hold another run's records; new
    // empty ones when null.
    explicit PrincipalManagerProxyMock(const ActorRef& dummyService,
                                       std::shared_ptr<PrincipalRecordLists> records = nullptr);
    ~PrincipalManagerProxyMock() override;

    // Appends both records, without looking for an existing key.
    void CreatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override;
    // Replaces every principal record of the key, and the SCRAM record beside it.
    void UpdatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override;
    // Removes the first principal record of the key and the SCRAM record beside it.
    void DeletePrincipal(const ConstTuple& principalKey, NodeId node) override;
    // Appends the record, without looking for an existing key.
    void AddMembership(const ConstKeyValue& membership, NodeId node) override;
    // Removes every membership record of the key.
    void RemoveMembership(const ConstTuple& membershipKey, NodeId node) override;
    // Every record in list order, in one answer with an empty cursor; the parameters are not
    // read.
    ListResponse ListPrincipals(const ListPrincipalsParams& params) override;
    ListResponse ListMemberships(const ListMembershipsParams& params) override;
    // In one answer with an empty cursor: as user the first principal record whose name equals
    // the login name byte for byte; every membership record whose user is the given principal id
    // (without one: the user's id, as the hub lists its session user's), each followed in `groups`
    // by every principal record whose id is its group id. So `groups` is not paired with
    // `memberships` here: a membership whose group has no record adds no group, and a group id held
    // by two records adds both. Throws std::out_of_range for a record too short to read.
    ListLoginItemsResponse ListLoginItems(const ListLoginItemsParams& params) override;

    ActorRef GetAddressedService() override;
    void SetLoginName(const std::string& name) override;

    // The SCRAM records, entry i beside principal record i; for inspection on the actor's thread.
    const std::vector<KeyValue>& GetScramRecords() const { return records->scramRecords; }

private:
    using Base = ProxyBase<RemotePrincipalManager, PrincipalManagerProxyMockControl>;

    PrincipalKeyValueHelper recordHelper;
    std::shared_ptr<PrincipalRecordLists> records;
    std::string loginName;
};

// Creates the actors "DummyService" and "PrincipalManagerProxyMock" on the system's default
// dispatcher and returns the reference of the second. Throws the actor system's
// InvalidArgumentException "Actor 'DummyService' already exists in the actor system." when the
// system holds one already, as it does after an earlier call.
ActorRef CreatePrincipalManagerProxyMock(ActorSystem* system);

} // namespace Auth::V6
