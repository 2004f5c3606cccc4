#pragma once

#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Proxy/TcpProxyConfig.h"

#include <memory>
#include <string>

// The proxies of a process that only has the process key "proxy": one configured HTTP proxy for
// every URL, or a direct connection when the setting is empty. The setting never changes, so the
// resolver reports a fixed override and its owner runs no observer. Thread-safe (immutable).
class FixedProxyResolver : public ProxyResolverBase
{
public:
    explicit FixedProxyResolver(TcpProxyConfig proxy);

    // The proxy of the setting ("[http://][user[:password]@]host[:port]"). A host name is looked
    // up here, once, waiting for the answer (never call it on an I/O thread); the proxy keeps the
    // first address and the name. Throws what TcpProxyConfig throws for a setting it cannot read
    // (InvalidArgumentException "Invalid proxy URI", "Unsupported tcp proxy scheme: ...") and
    // InvalidArgumentException "Cannot resolve the proxy host <name>: <reason>".
    static TcpProxyConfig ReadSetting(const std::string& proxySetting);

    // Nothing to find: the one proxy is known from the start.
    void ResolveAsync(const std::string& url, std::shared_ptr<ProxyObserver> observer) override;
    bool HasMoreProxies(const std::string& url) const override;
    // The configured proxy, or the configuration without a host (direct).
    TcpProxyConfig GetNextProxy(const std::string& url) override;
    std::string GetObserverSource() const override;
    bool HasFixedOverride() const override { return true; }

private:
    const TcpProxyConfig proxy;
};
