#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMock.h"

#include "Actors/ActorSystem.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/DummyService.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Auth::V6 {

namespace {

bool SameRecordKey(const ConstTuple& stored, const ConstTuple& wanted)
{
    return stored.Compare(wanted) == 0;
}

// The period of the time-out check and the throttler limits of every proxy: nothing is ever
// held back.
constexpr std::uint64_t MockCheckIntervalMs = 1000;

constexpr std::uint8_t MockPrincipalRecordKind = 1;

} // namespace

PrincipalManagerProxyMock::PrincipalManagerProxyMock(const ActorRef& dummyService,
                                                     std::shared_ptr<PrincipalRecordLists> records)
    : Base(dummyService, ActorRef(), ActorRef(), MockCheckIntervalMs, ProxyUnthrottled::maxInFlight,
           ProxyUnthrottled::rate, ProxyUnthrottled::burst, ProxyUnthrottled::queueCredit)
    , records(records ? std::move(records) : std::make_shared<PrincipalRecordLists>())
{}

PrincipalManagerProxyMock::~PrincipalManagerProxyMock() = default;

void PrincipalManagerProxyMock::CreatePrincipal(const ConstKeyValue& principal,
                                                const ConstKeyValue& scram, NodeId)
{
    records->principals.emplace_back(principal);
    records->scramRecords.emplace_back(scram);
}

void PrincipalManagerProxyMock::UpdatePrincipal(const ConstKeyValue& principal,
                                                const ConstKeyValue& scram, NodeId)
{
    for (std::size_t i = 0; i < records->principals.size(); ++i)
    {
        if (SameRecordKey(records->principals[i].key, principal.key))
        {
            records->principals[i] = KeyValue(principal);
            records->scramRecords[i] = KeyValue(scram);
        }
    }
}

void PrincipalManagerProxyMock::DeletePrincipal(const ConstTuple& principalKey, NodeId)
{
    const auto found = std::find_if(
        records->principals.begin(), records->principals.end(),
        [&](const KeyValue& record) { return SameRecordKey(record.key, principalKey); });
    if (found == records->principals.end())
    {
        return;
    }
    const auto position = found - records->principals.begin();
    records->principals.erase(found);
    records->scramRecords.erase(records->scramRecords.begin() + position);
}

void PrincipalManagerProxyMock::AddMembership(const ConstKeyValue& membership, NodeId)
{
    records->memberships.emplace_back(membership);
}

void PrincipalManagerProxyMock::RemoveMembership(const ConstTuple& membershipKey, NodeId)
{
    std::erase_if(records->memberships,
                  [&](const KeyValue& record) { return SameRecordKey(record.key, membershipKey); });
}

RemotePrincipalManager::ListResponse
PrincipalManagerProxyMock::ListPrincipals(const ListPrincipalsParams&)
{
    ListResponse response;
    response.records = records->principals;
    return response;
}

RemotePrincipalManager::ListResponse
PrincipalManagerProxyMock::ListMemberships(const ListMembershipsParams&)
{
    ListResponse response;
    response.records = records->memberships;
    return response;
}

RemotePrincipalManager::ListLoginItemsResponse
PrincipalManagerProxyMock::ListLoginItems(const ListLoginItemsParams& params)
{
    ListLoginItemsResponse response;
    for (const KeyValue& principal : records->principals)
    {
        if (recordHelper.GetPrincipalRecordName(principal.value) == loginName)
        {
            response.user = principal;
            break;
        }
    }
    // The hub lists the memberships of its session's user without being told the id; the cache
    // asks this stand-in the same way, and a login without them would open none of the user's
    // group shares.
    std::optional<boost::uuids::uuid> principalId = params.principalId;
    if (!principalId && response.user)
    {
        principalId = recordHelper.GetPrincipalRecordId(response.user->key);
    }
    if (!principalId)
    {
        return response;
    }
    // Each list is appended to on its own; neither is ever indexed by the other's length.
    for (const KeyValue& membership : records->memberships)
    {
        if (recordHelper.GetMembershipUserId(membership.key) != *principalId)
        {
            continue;
        }
        response.memberships.push_back(membership);
        const boost::uuids::uuid groupId = recordHelper.GetMembershipGroupId(membership.key);
        for (const KeyValue& principal : records->principals)
        {
            if (recordHelper.GetKeyKind(principal.key) == MockPrincipalRecordKind &&
                recordHelper.GetPrincipalRecordId(principal.key) == groupId)
            {
                response.groups.push_back(principal);
            }
        }
    }
    return response;
}

ActorRef PrincipalManagerProxyMock::GetAddressedService()
{
    return Base::GetServiceRef();
}

void PrincipalManagerProxyMock::SetLoginName(const std::string& name)
{
    loginName = name;
}

ActorRef CreatePrincipalManagerProxyMock(ActorSystem* system)
{
    Dispatcher* dispatcher = system->GetDefaultDispatcher();
    ActorRef dummyService = system->CreateActorOf(dispatcher, "DummyService",
                                                  [] { return std::make_unique<DummyService>(); });
    return system->CreateActorOf(
        dispatcher, "PrincipalManagerProxyMock", [dummyService = std::move(dummyService)] {
            return std::make_unique<PrincipalManagerProxyMock>(dummyService);
        });
}

} // namespace Auth::V6
