#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Node/NodeInfo.h"
#include "Rendezvous/RendezvousService/RegistrationInfo.h"

// The server's versions as its "GetVersion" stored procedure reports them. The empty value (key
// stack 0, executable 0.0.0) stands for "not known".
struct ServerVersion
{
    KeyStackVersion keyStackVersion;
    ExecutableVersion::SemVer executableVersion;

    bool IsEmpty() const { return *this == ServerVersion(); }
    friend bool operator==(const ServerVersion&, const ServerVersion&) = default;
};

// What server discovery found: the node that serves the filespace, the filespace's single
// sign-on settings as the rendezvous service gave them, and the server's versions. A plain value;
// the default is the empty registration (nil node UUID) with the empty version.
struct ServerInfo
{
    ServerInfo() = default;
    // The node and filespace parts of a rendezvous answer, member by member.
    explicit ServerInfo(const RegistrationInfo& registration)
        : nodeInfo(registration.nodeInfo)
        , filespaceInfo(registration.filespaceInfo)
    {}

    NodeInfo nodeInfo;
    FilespaceInfo filespaceInfo;
    ServerVersion serverVersion;
};

// Whether the two describe the same node: every member of NodeInfo equal, the endpoint lists in
// the same order. The filespace part and the versions take no part.
bool IsSameNodeDescription(const NodeInfo& first, const NodeInfo& second);
