#include "Common/Proxy/FixedProxyResolver.h"

FixedProxyResolver::FixedProxyResolver(const std::string& proxySetting)
    : proxy(proxySetting, "")
{}

void FixedProxyResolver::ResolveAsync(const std::string&, std::shared_ptr<ProxyObserver>)
{}

bool FixedProxyResolver::HasMoreProxies(const std::string&) const
{
    return true;
}

TcpProxyConfig FixedProxyResolver::GetNextProxy(const std::string&)
{
    return proxy;
}

std::string FixedProxyResolver::GetObserverSource() const
{
    return "proxy setting";
}
