#pragma once

#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/RemotePrincipalManager.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <memory>
#include <vector>

namespace Auth::V6 {

// The client's actor for the hub's principal service ("PrincipalManagerService"): each operation
// of RemotePrincipalManager becomes one request (a listing one request per page), carried in the
// service envelope with the principal service's payload. The listings fetch every page before
// they return, so their results always carry an empty cursor.
//
// Failures reach the caller as ProxyBase reports them (time-out after 30 s, lost connection,
// the hub's error types), except the service's invalid-state errors, which become UserException
// with the service's text. A listing that fails returns nothing of the pages it already read; a
// page whose cursor was already sent (or given) fails it with AssertionFailedException
// "Got same cursor twice: <cursor>", so a service that repeats or cycles cursors cannot keep it
// looping. No operation retries.
class PrincipalManagerProxy : public ProxyBase<RemotePrincipalManager>
{
public:
    // The time limit of every call.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};

    // service: the principal service. heartbeatSource, sessionTokenSource: the hub session (either
    // may be empty).
    PrincipalManagerProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                          const ActorRef& sessionTokenSource);
    ~PrincipalManagerProxy() override;

    void CreatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override;
    void UpdatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                         NodeId node) override;
    void DeletePrincipal(const ConstTuple& principalKey, NodeId node) override;
    void AddMembership(const ConstKeyValue& membership, NodeId node) override;
    void RemoveMembership(const ConstTuple& membershipKey, NodeId node) override;
    ListResponse ListPrincipals(const ListPrincipalsParams& params) override;
    ListResponse ListMemberships(const ListMembershipsParams& params) override;
    // A page with fewer memberships than groups breaks their pairing and fails the listing with
    // InvalidArgumentException; memberships beyond the groups' count are not taken.
    ListLoginItemsResponse ListLoginItems(const ListLoginItemsParams& params) override;

private:
    // ProxyBase::SendAndAwait with the call's time limit; an invalid-state error becomes
    // UserException with the same text.
    std::unique_ptr<ResponseMessage> SendAndAwait(std::unique_ptr<RequestMessage> request);

    // A listing request of the type for the page at the cursor (none when it is empty).
    std::unique_ptr<ResponseMessage> SendListRequest(PrincipalManagerRequestType type,
                                                     const ConstTuple& cursor);

    // One page each: sends the request for the page at params.cursor, appends its records and
    // returns (or, for login items, stores in the result) the page's cursor.
    Tuple DoPartialListPrincipals(const ListPrincipalsParams& params,
                                  std::vector<KeyValue>& records);
    Tuple DoPartialListMemberships(const ListMembershipsParams& params,
                                   std::vector<KeyValue>& records);
    void DoPartialListLoginItems(const ListLoginItemsParams& params,
                                 ListLoginItemsResponse& result);
};

} // namespace Auth::V6
