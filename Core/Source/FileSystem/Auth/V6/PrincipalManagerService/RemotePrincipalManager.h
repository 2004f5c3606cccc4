#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <vector>

namespace Auth::V6 {

// The client's interface to the principal service: principals (users and groups) with their SCRAM
// credential records, and the memberships of principals in groups. The proxy carries it to the
// hub, the in-process manager answers it for in-memory filespaces, and the principal cache offers
// it over its local copy. Records are key/value pairs of tuples whose contents belong to
// principal management; implementations move their bytes unchanged.
//
// A SCRAM record with an empty key means the principal has none. A node id of 0 means the caller
// gives none. Every operation reports failure by exception.
class RemotePrincipalManager
{
public:
    struct ListPrincipalsParams
    {
        // Where the listing starts; empty: from the beginning.
        Tuple cursor;
    };

    struct ListMembershipsParams
    {
        // Where the listing starts; empty: from the beginning.
        Tuple cursor;
    };

    struct ListLoginItemsParams
    {
        // The principal whose memberships an in-process implementation lists; never sent to the
        // hub.
        std::optional<boost::uuids::uuid> principalId;
        // Where the listing starts; empty: from the beginning.
        Tuple cursor;
    };

    struct ListResponse
    {
        // In the order the service sent them, page after page.
        std::vector<KeyValue> records;
        // Where a further listing would start; empty once every page has been fetched.
        Tuple cursor;
    };

    // The records a login needs.
    struct ListLoginItemsResponse
    {
        // The logging-in user's own principal record.
        std::optional<KeyValue> user;
        // Principal records; entry i is the group named by entry i of `memberships`.
        std::vector<KeyValue> groups;
        // The user's membership records.
        std::vector<KeyValue> memberships;
        // One more principal record the service may add.
        std::optional<KeyValue> extraPrincipal;
        // As ListResponse::cursor.
        Tuple cursor;
    };

    virtual ~RemotePrincipalManager() = default;

    virtual void CreatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                                 NodeId node) = 0;
    virtual void UpdatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram,
                                 NodeId node) = 0;
    virtual void DeletePrincipal(const ConstTuple& principalKey, NodeId node) = 0;
    virtual void AddMembership(const ConstKeyValue& membership, NodeId node) = 0;
    virtual void RemoveMembership(const ConstTuple& membershipKey, NodeId node) = 0;
    virtual ListResponse ListPrincipals(const ListPrincipalsParams& params) = 0;
    virtual ListResponse ListMemberships(const ListMembershipsParams& params) = 0;
    virtual ListLoginItemsResponse ListLoginItems(const ListLoginItemsParams& params) = 0;
};

} // namespace Auth::V6
