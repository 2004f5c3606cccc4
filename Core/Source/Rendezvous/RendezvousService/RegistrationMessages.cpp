#include "Rendezvous/RendezvousService/RegistrationMessages.h"

#include "Rendezvous/RendezvousService/Rendezvous.pb.h"

#include <algorithm>
#include <cstdint>

void WriteNode(const NodeInfo& node, NodeMsg& message)
{
    message.set_node_uuid(std::string(node.nodeUuid.begin(), node.nodeUuid.end()));
    message.set_node_index(node.nodeIndex);
    message.set_host_name(node.hostName);
    message.set_version_major(node.version.major);
    message.set_version_minor(node.version.minor);
    message.set_version_patch(node.version.patch);
    for (const std::string& endpoint : node.dataEndpoints)
    {
        message.add_data_endpoints(endpoint);
    }
    for (const std::string& endpoint : node.restEndpoints)
    {
        message.add_rest_endpoints(endpoint);
    }
}

void WriteFilespace(const FilespaceInfo& filespace, FilespaceMsg& message)
{
    if (!filespace.ssoProvider.empty())
    {
        message.set_sso_provider(filespace.ssoProvider);
    }
    for (const auto& [key, value] : filespace.ssoParams)
    {
        (*message.mutable_sso_params())[key] = value;
    }
}

void WriteRegistration(const std::string& name, const RegistrationInfo& registration,
                       RendezvousRegisterMsg& message)
{
    message.set_name(name);
    WriteNode(registration.nodeInfo, *message.mutable_node());
    WriteFilespace(registration.filespaceInfo, *message.mutable_filespace());
}

RegistrationInfo ReadRegistration(const NodeMsg* node, const FilespaceMsg* filespace)
{
    RegistrationInfo registration;
    // Anything but 16 bytes is not a UUID: the answer names no node, whatever else it holds.
    if (node == nullptr || node->node_uuid().size() != registration.nodeInfo.nodeUuid.size())
    {
        return registration;
    }
    NodeInfo& info = registration.nodeInfo;
    std::copy(node->node_uuid().begin(), node->node_uuid().end(), info.nodeUuid.begin());
    info.nodeIndex = node->node_index();
    info.hostName = node->host_name();
    info.version = ExecutableVersion::SemVer(static_cast<std::uint8_t>(node->version_major()),
                                             static_cast<std::uint8_t>(node->version_minor()),
                                             node->version_patch());
    info.dataEndpoints.assign(node->data_endpoints().begin(), node->data_endpoints().end());
    info.restEndpoints.assign(node->rest_endpoints().begin(), node->rest_endpoints().end());
    if (filespace != nullptr)
    {
        if (filespace->has_sso_provider())
        {
            registration.filespaceInfo.ssoProvider = filespace->sso_provider();
        }
        for (const auto& [key, value] : filespace->sso_params())
        {
            registration.filespaceInfo.ssoParams[key] = value;
        }
    }
    return registration;
}

RegistrationInfo ReadRegistration(const RendezvousResponseMsg& response)
{
    return ReadRegistration(response.has_node() ? &response.node() : nullptr,
                            response.has_filespace() ? &response.filespace() : nullptr);
}
