#pragma once

// The stand-in hub's principal service, "PrincipalManagerService" (extension 205). It keeps the
// principal, SCRAM and membership records in the hub's metadata store (HubKeyStore.h), written by
// the hub itself (node 0), so every client pulls them with the rest of the filespace. Each call
// runs as one procedure of the hub's store, so a change and its checks see one state:
// - CREATE_PRINCIPAL puts the principal record and, when given, its SCRAM record; UPDATE_PRINCIPAL
//   replaces the principal record and, when one is given, the SCRAM record (an update without one
//   keeps the stored one: a rename must not take a user's password away); DELETE_PRINCIPAL removes
//   the principal record and its SCRAM record; CREATE_MEMBERSHIP puts a membership record,
//   DELETE_MEMBERSHIP removes one;
// - a record key of the wrong kind, a SCRAM record of another principal, a principal created twice
//   and an update or deletion of an unknown record are refused with type 4 and change nothing;
// - LIST_PRINCIPALS and LIST_MEMBERSHIPS answer a page of at most `pageSize` records in key order
//   from the request's cursor on, with the key of the next record as the cursor (empty after the
//   last page); LIST_LOGIN_ITEMS answers the session user's own principal record (first page only)
//   and a page of the user's memberships, each beside the record of its group (a membership whose
//   group has no record is left out, so the pairs hold); the session's user is found by name on
//   its first listing and by that principal's key from then on, so a renamed user keeps its
//   session;
// - after every change the principal change record (6, 8, principal id, caller's node) of the
//   principal it changed (of the member for a membership) is written, and after DELETE_PRINCIPAL
//   the principal's change records are removed: what other clients learn the change from. They
//   go through a phantom client of the hub's store (PrincipalChangeWriterNode) and its push, so
//   that they carry hub versions and the clients pull them; the records the call's procedure
//   writes itself carry none and are read through this service only;
// - GET_PRINCIPAL and a request without the payload are type 4.
// Operations: the request types' names ("unknown" without the payload).

#include "Actors/ActorRef.h"
#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "Support/Hub/HubServices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace HubTest {

inline constexpr const char* PrincipalManagerServiceName = "PrincipalManagerService";
inline constexpr std::uint32_t DefaultPrincipalPageSize = 100;
// The phantom node that writes the principal change records; far from the nodes the hub hands
// out and from the seed's writer.
inline constexpr std::uint32_t PrincipalChangeWriterNode = 59999;
// The procedures of the hub's store behind the service and the SCRAM lookup (RunPrincipalCall and
// RunScramLookup in the source tell their arguments and results).
inline constexpr const char* PrincipalCallProcedure = "HubPrincipalCall";
inline constexpr const char* ScramLookupProcedure = "HubPrincipalScram";

// Registers the procedures the service and "AuthService" run on the hub's store; called before
// the store's actor starts (StandInHub's set-up), so that no call reaches the store without them.
void RegisterPrincipalProcedures(MetaStoreProcControl& hubStore);

// The SCRAM record of the user principal of that name, as the hub's store holds it: the stored
// key still encrypted for the hub, the salt and the iteration count.
struct HubStoredScram
{
    std::string encryptedStoredKey;
    std::string salt;
    std::uint32_t iterations = 0;
};

// Looks the user up through the hub link; absent when no user principal of the name has a SCRAM
// record. Awaits on the calling actor.
std::optional<HubStoredScram> FindStoredScram(AwaitableSyncStoreAdapter& hubLink,
                                              const std::string& name);

class HubPrincipalService : public StandInService
{
public:
    // The store actor that writes the principal change records as the hub's own pushed records
    // (a phantom client of the hub's store), made on first use; none: no change records.
    using ChangeWriter = std::function<ActorRef()>;

    HubPrincipalService(HubServiceContext context, std::unique_ptr<AwaitableSyncStoreAdapter> link,
                        std::uint32_t pageSize, ChangeWriter changeWriter = {});
    ~HubPrincipalService() override;
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    std::string OperationOf(const RequestMessage& request) const override;

private:
    // Writes and removes the change records through the change writer and pushes them.
    void PublishChanges(const ConstTuple& written, const ConstTuple& removed);

    std::unique_ptr<AwaitableSyncStoreAdapter> m_link;
    std::uint32_t m_pageSize;
    ChangeWriter m_changeWriter;
    std::mutex m_mutex;
    // Session token to the principal record key of its user, from the session's first listing of
    // login items on.
    std::map<std::string, std::string> m_sessionUsers;
};

} // namespace HubTest
