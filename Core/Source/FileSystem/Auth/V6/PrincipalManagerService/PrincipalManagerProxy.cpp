#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Tuple/TupleComparator.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"

#include <set>
#include <string>
#include <utility>

namespace Auth::V6 {

namespace {

constexpr std::uint64_t PrincipalProxyCheckInterval = 1000;

std::string ToBytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

void SetRecord(KeyValueRecordMsg& message, const ConstKeyValue& record)
{
    message.set_key(ToBytes(record.key));
    message.set_value(ToBytes(record.value));
}

Tuple ToTuple(const std::string& bytes)
{
    Tuple tuple;
    tuple.Assign(ConstTuple(bytes));
    return tuple;
}

KeyValue ToKeyValue(const KeyValueRecordMsg& message)
{
    return KeyValue(ConstTuple(message.key()), ConstTuple(message.value()));
}

PrincipalManagerRequestMsg& SetUpPayload(RequestMessage& request, PrincipalManagerRequestType type,
                                         NodeId node)
{
    PrincipalManagerRequestMsg& payload =
        *request.GetContent().MutableExtension(principal_manager_request);
    payload.set_type(type);
    if (node != 0)
    {
        payload.set_node_id(node);
    }
    return payload;
}

// The principal record whole, and the SCRAM record only when it has a key.
void SetPrincipalChange(RequestMessage& request, PrincipalManagerRequestType type,
                        const ConstKeyValue& principal, const ConstKeyValue& scram, NodeId node)
{
    PrincipalRecordRequestMsg& message = *SetUpPayload(request, type, node).mutable_principal();
    SetRecord(*message.mutable_principal_record(), principal);
    if (!scram.key.IsEmpty())
    {
        SetRecord(*message.mutable_scram_record(), scram);
    }
}

void SetCursor(PrincipalManagerRequestMsg& payload, const ConstTuple& cursor)
{
    if (!cursor.IsEmpty())
    {
        payload.mutable_list()->set_cursor(ToBytes(cursor));
    }
}

const PrincipalManagerResponseMsg& PayloadOf(const ResponseMessage& response)
{
    // An answer without the payload reads as the empty one: a last page without records.
    return response.GetContent().GetExtension(principal_manager_response);
}

// Runs page steps from the given cursor until a page ends without one. `step` fetches the page at
// the cursor it is given and returns the next cursor. Every cursor sent is remembered, so a
// service that repeats one, right away or after others, fails the listing instead of looping.
template <typename PageStep>
void ListAllPages(const Tuple& firstCursor, PageStep step)
{
    std::set<Tuple, TupleComparator> sent;
    Tuple cursor = firstCursor;
    while (true)
    {
        if (!cursor.IsEmpty())
        {
            sent.insert(cursor);
        }
        Tuple next = step(cursor);
        if (next.IsEmpty())
        {
            return;
        }
        if (sent.count(next) != 0)
        {
            THROW_EXCEPTION(AssertionFailedException("Got same cursor twice: " + next.ToString()));
        }
        cursor = std::move(next);
    }
}

// The records of every page of a principal or membership listing, from the parameters' cursor on.
// `step` fetches the page at its parameters' cursor, appends its records and returns its cursor.
template <typename Params, typename PageStep>
RemotePrincipalManager::ListResponse ListRecords(const Params& params, PageStep step)
{
    RemotePrincipalManager::ListResponse result;
    Params page = params;
    ListAllPages(params.cursor, [&](const Tuple& cursor) {
        page.cursor = cursor;
        return step(page, result.records);
    });
    return result;
}

} // namespace

PrincipalManagerProxy::PrincipalManagerProxy(const ActorRef& service,
                                             const ActorRef& heartbeatSource,
                                             const ActorRef& sessionTokenSource)
    : ProxyBase(service, heartbeatSource, sessionTokenSource, PrincipalProxyCheckInterval,
                ProxyUnthrottled::maxInFlight, ProxyUnthrottled::rate, ProxyUnthrottled::burst,
                ProxyUnthrottled::queueCredit)
{}

PrincipalManagerProxy::~PrincipalManagerProxy() = default;

std::unique_ptr<ResponseMessage>
PrincipalManagerProxy::SendAndAwait(std::unique_ptr<RequestMessage> request)
{
    try
    {
        return ProxyBase::SendAndAwait(std::move(request), CallTimeLimit);
    }
    catch (const InvalidStateException&)
    {
        // The service's invalid-state errors are refusals meant for the user; its text is all
        // that is kept.
        THROW_EXCEPTION(UserException(CurrentExceptionToString("", ExceptionDetails::Brief)));
    }
}

void PrincipalManagerProxy::CreatePrincipal(const ConstKeyValue& principal,
                                            const ConstKeyValue& scram, NodeId node)
{
    PROFILE_FUNCTION();
    auto request = CreateRequest();
    SetPrincipalChange(*request, CREATE_PRINCIPAL, principal, scram, node);
    SendAndAwait(std::move(request));
}

void PrincipalManagerProxy::UpdatePrincipal(const ConstKeyValue& principal,
                                            const ConstKeyValue& scram, NodeId node)
{
    PROFILE_FUNCTION();
    auto request = CreateRequest();
    SetPrincipalChange(*request, UPDATE_PRINCIPAL, principal, scram, node);
    SendAndAwait(std::move(request));
}

void PrincipalManagerProxy::DeletePrincipal(const ConstTuple& principalKey, NodeId node)
{
    PROFILE_FUNCTION();
    auto request = CreateRequest();
    SetUpPayload(*request, DELETE_PRINCIPAL, node)
        .mutable_principal()
        ->mutable_principal_record()
        ->set_key(ToBytes(principalKey));
    SendAndAwait(std::move(request));
}

void PrincipalManagerProxy::AddMembership(const ConstKeyValue& membership, NodeId node)
{
    PROFILE_FUNCTION();
    auto request = CreateRequest();
    SetRecord(*SetUpPayload(*request, CREATE_MEMBERSHIP, node)
                   .mutable_membership()
                   ->mutable_membership_record(),
              membership);
    SendAndAwait(std::move(request));
}

void PrincipalManagerProxy::RemoveMembership(const ConstTuple& membershipKey, NodeId node)
{
    PROFILE_FUNCTION();
    auto request = CreateRequest();
    SetUpPayload(*request, DELETE_MEMBERSHIP, node)
        .mutable_membership()
        ->mutable_membership_record()
        ->set_key(ToBytes(membershipKey));
    SendAndAwait(std::move(request));
}

RemotePrincipalManager::ListResponse
PrincipalManagerProxy::ListPrincipals(const ListPrincipalsParams& params)
{
    PROFILE_FUNCTION();
    return ListRecords(params,
                       [this](const ListPrincipalsParams& page, std::vector<KeyValue>& records) {
                           return DoPartialListPrincipals(page, records);
                       });
}

RemotePrincipalManager::ListResponse
PrincipalManagerProxy::ListMemberships(const ListMembershipsParams& params)
{
    PROFILE_FUNCTION();
    return ListRecords(params,
                       [this](const ListMembershipsParams& page, std::vector<KeyValue>& records) {
                           return DoPartialListMemberships(page, records);
                       });
}

RemotePrincipalManager::ListLoginItemsResponse
PrincipalManagerProxy::ListLoginItems(const ListLoginItemsParams& params)
{
    PROFILE_FUNCTION();
    ListLoginItemsResponse result;
    ListLoginItemsParams page = params;
    ListAllPages(params.cursor, [&](const Tuple& cursor) {
        page.cursor = cursor;
        DoPartialListLoginItems(page, result);
        return result.cursor;
    });
    return result;
}

std::unique_ptr<ResponseMessage>
PrincipalManagerProxy::SendListRequest(PrincipalManagerRequestType type, const ConstTuple& cursor)
{
    auto request = CreateRequest();
    SetCursor(SetUpPayload(*request, type, 0), cursor);
    return SendAndAwait(std::move(request));
}

Tuple PrincipalManagerProxy::DoPartialListPrincipals(const ListPrincipalsParams& params,
                                                     std::vector<KeyValue>& records)
{
    PROFILE_FUNCTION();
    const auto response = SendListRequest(LIST_PRINCIPALS, params.cursor);
    const auto& list = PayloadOf(*response).list();
    for (const auto& entry : list.principals())
    {
        records.push_back(ToKeyValue(entry.principal_record()));
    }
    return ToTuple(list.cursor());
}

Tuple PrincipalManagerProxy::DoPartialListMemberships(const ListMembershipsParams& params,
                                                      std::vector<KeyValue>& records)
{
    PROFILE_FUNCTION();
    const auto response = SendListRequest(LIST_MEMBERSHIPS, params.cursor);
    const auto& list = PayloadOf(*response).list();
    for (const auto& entry : list.memberships())
    {
        records.push_back(ToKeyValue(entry.membership_record()));
    }
    return ToTuple(list.cursor());
}

void PrincipalManagerProxy::DoPartialListLoginItems(const ListLoginItemsParams& params,
                                                    ListLoginItemsResponse& result)
{
    PROFILE_FUNCTION();
    // The principal id is for in-process managers only; the hub knows who logs in.
    const auto response = SendListRequest(LIST_LOGIN_ITEMS, params.cursor);
    const auto& items = PayloadOf(*response).login_items();
    if (items.memberships_size() < items.groups_size())
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Got fewer memberships than groups: " + std::to_string(items.memberships_size()) +
            " for " + std::to_string(items.groups_size())));
    }
    if (items.has_user())
    {
        result.user = ToKeyValue(items.user().principal_record());
    }
    if (items.has_extra_principal())
    {
        result.extraPrincipal = ToKeyValue(items.extra_principal().principal_record());
    }
    for (int i = 0; i < items.groups_size(); ++i)
    {
        result.groups.push_back(ToKeyValue(items.groups(i).principal_record()));
        result.memberships.push_back(ToKeyValue(items.memberships(i).membership_record()));
    }
    result.cursor = ToTuple(items.cursor());
}

} // namespace Auth::V6
