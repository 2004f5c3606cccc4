#pragma once

// Stand-in declarations of the rendezvous proxy's records and interfaces, until the proxy's own
// headers arrive; the names and signatures are the proxy's.

#include "Node/NodeInfo.h"

#include <map>
#include <string>

struct FilespaceInfo
{
    std::string ssoProvider;
    std::map<std::string, std::string> ssoParams;
};

struct RegistrationInfo
{
    NodeInfo nodeInfo;
    FilespaceInfo filespaceInfo;
};

class RendezvousBase
{
public:
    virtual ~RendezvousBase() = default;
    virtual void Register(const std::string& name, const RegistrationInfo& info) = 0;
    virtual void Deregister() = 0;
    virtual RegistrationInfo GetRegistration(const std::string& name) const = 0;
};

class RendezvousProxyControl
{
public:
    virtual ~RendezvousProxyControl() = default;
    virtual void SetHostAddress(const std::string& address) = 0;
    virtual void RenewRegistration() = 0;
    virtual void RecycleHostAddress() = 0;
};
