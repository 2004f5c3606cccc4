#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Utils/ExecutableVersion.h"

#include <boost/uuid/uuid.hpp>

#include <string>
#include <vector>

// The description of a node: a client or a hub node, as the node identity, server discovery and
// the rendezvous service carry it. A plain value.
struct NodeInfo
{
    // Nil until the node has an identity.
    boost::uuids::uuid nodeUuid{};
    // The node's index among the filespace's nodes; NodeId::MaxValue while none is assigned.
    NodeId nodeIndex;
    std::string hostName;
    // The UUID-form text of a digest of the machine's platform UUID.
    std::string hashedMachineId;
    std::vector<std::string> dataEndpoints;
    std::vector<std::string> restEndpoints;
    // The software version the node runs.
    ExecutableVersion::SemVer version;
};
