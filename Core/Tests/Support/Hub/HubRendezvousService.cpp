#include "Support/Hub/HubRendezvousService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Common/Utils/HostName.h"
#include "Rendezvous/RendezvousService/RegistrationMessages.h"
#include "Rendezvous/RendezvousService/Rendezvous.pb.h"
#include "Rendezvous/RendezvousService/RendezvousMessages.h"

#include <boost/uuid/string_generator.hpp>

#include <stdexcept>
#include <utility>

namespace HubTest {

namespace {

// Nil for an id that is not a UUID's text.
boost::uuids::uuid UuidOf(const std::string& filespaceId)
{
    try
    {
        return boost::uuids::string_generator()(filespaceId);
    }
    catch (const std::runtime_error&)
    {
        return boost::uuids::uuid{};
    }
}

} // namespace

HubRendezvousTable::HubRendezvousTable(const std::string& filespaceId,
                                       const std::string& filespaceName, const std::string& domain)
{
    NodeInfo& node = m_own.nodeInfo;
    node.nodeUuid = UuidOf(filespaceId);
    node.nodeIndex = 0;
    node.hostName = GetHostName();
    node.version = ExecutableVersion::current.version;
    if (m_own.IsEmpty())
    {
        return;
    }
    m_ownNames.insert(filespaceName);
    if (!domain.empty())
    {
        m_ownNames.insert(domain);
    }
}

std::optional<RegistrationInfo> HubRendezvousTable::Find(const std::string& name) const
{
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_registered.find(name); found != m_registered.end())
    {
        return found->second;
    }
    if (m_ownNames.contains(name))
    {
        return m_own;
    }
    return std::nullopt;
}

void HubRendezvousTable::Register(const std::string& name, const RegistrationInfo& registration)
{
    const std::lock_guard lock(m_mutex);
    m_registered[name] = registration;
}

bool HubRendezvousTable::Deregister(const std::string& name)
{
    const std::lock_guard lock(m_mutex);
    const bool registered = m_registered.erase(name) > 0;
    const bool own = m_ownNames.erase(name) > 0;
    return registered || own;
}

void HubRendezvousTable::SetEndpoints(std::vector<std::string> endpoints)
{
    const std::lock_guard lock(m_mutex);
    m_own.nodeInfo.dataEndpoints = std::move(endpoints);
}

RegistrationInfo HubRendezvousTable::Own() const
{
    const std::lock_guard lock(m_mutex);
    return m_own;
}

std::vector<std::string> ParseRendezvousEndpoints(std::string_view list)
{
    std::vector<std::string> endpoints;
    std::size_t position = 0;
    while (position < list.size())
    {
        const std::size_t end = list.find_first_of(", \t", position);
        const std::string_view endpoint =
            list.substr(position, end == std::string_view::npos ? end : end - position);
        if (!endpoint.empty())
        {
            endpoints.emplace_back(endpoint);
        }
        if (end == std::string_view::npos)
        {
            break;
        }
        position = end + 1;
    }
    return endpoints;
}

HubRendezvousService::HubRendezvousService(HubServiceContext context,
                                           std::shared_ptr<HubRendezvousTable> table)
    : StandInService(RendezvousServiceName, std::move(context))
    , m_table(std::move(table))
{
    RegisterRendezvousMessages();
}

std::string HubRendezvousService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(rendezvous_request) ||
        !envelope.GetExtension(rendezvous_request).has_type())
    {
        return "unknown";
    }
    return RendezvousMsg::RequestType_Name(envelope.GetExtension(rendezvous_request).type());
}

void HubRendezvousService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    if (!envelope.HasExtension(rendezvous_request) ||
        !envelope.GetExtension(rendezvous_request).has_type())
    {
        THROW_EXCEPTION(InvalidArgumentException("No rendezvous request in the call"));
    }
    const RendezvousMsg& asked = envelope.GetExtension(rendezvous_request);
    auto response = std::make_unique<ResponseMessage>();
    switch (asked.type())
    {
    case RendezvousMsg::REGISTER:
    {
        if (!asked.has_register_msg() || !asked.register_msg().has_node())
        {
            THROW_EXCEPTION(InvalidArgumentException("A registration needs its node"));
        }
        const RendezvousRegisterMsg& body = asked.register_msg();
        const RegistrationInfo registration =
            ReadRegistration(&body.node(), body.has_filespace() ? &body.filespace() : nullptr);
        if (registration.IsEmpty())
        {
            THROW_EXCEPTION(InvalidArgumentException("A registration needs a 16-byte node UUID"));
        }
        m_table->Register(body.name(), registration);
        break;
    }
    case RendezvousMsg::DEREGISTER:
        if (!asked.has_deregister_msg())
        {
            THROW_EXCEPTION(InvalidArgumentException("A deregistration needs its name"));
        }
        m_table->Deregister(asked.deregister_msg().name());
        break;
    case RendezvousMsg::QUERY:
    {
        if (!asked.has_query_msg())
        {
            THROW_EXCEPTION(InvalidArgumentException("A query needs its name"));
        }
        const std::optional<RegistrationInfo> found = m_table->Find(asked.query_msg().name());
        if (found)
        {
            RendezvousResponseMsg& answer =
                *response->GetContent().MutableExtension(rendezvous_response);
            WriteNode(found->nodeInfo, *answer.mutable_node());
            WriteFilespace(found->filespaceInfo, *answer.mutable_filespace());
        }
        break;
    }
    }
    Respond(ReplyContext::Of(*request), std::move(response));
}

} // namespace HubTest
