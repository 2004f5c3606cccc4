#pragma once

#include "Node/NodeInfo.h"

#include <map>
#include <string>

// A filespace's single sign-on settings, as a rendezvous registration carries them.
struct FilespaceInfo
{
    // Empty when the filespace has none.
    std::string ssoProvider;
    std::map<std::string, std::string> ssoParams;
};

// One rendezvous registration: the node that serves a filespace and the filespace's single
// sign-on settings. A plain value; the empty record (all-zero node UUID) stands for "no
// registration", and callers test a result by its node UUID alone.
struct RegistrationInfo
{
    NodeInfo nodeInfo;
    FilespaceInfo filespaceInfo;

    bool IsEmpty() const { return nodeInfo.nodeUuid.is_nil(); }
};
