#pragma once

#include "Common/Proxy/TcpProxyConfig.h"

#include <memory>
#include <string>

class ProxyObserver;

// Finds the proxies through which a URL is reached (the system's proxy settings, a PAC script)
// and keeps the ones found per URL so that their users can go through them in turn. The owner of
// a resolver builds one ProxyObserver from GetObserverSource and hands it to every resolution; a
// resolution reports each change it finds there. Implementations are thread-safe.
class ProxyResolverBase
{
public:
    virtual ~ProxyResolverBase() = default;

    // Starts resolving the proxies of `url` and returns at once; the proxies found join the
    // cache of that URL, and a change is reported to `observer` (ProxyObserver::Report) from the
    // resolver's own thread.
    virtual void ResolveAsync(const std::string& url, std::shared_ptr<ProxyObserver> observer) = 0;

    // Whether the cache holds proxies of `url` to go through in turn.
    virtual bool HasMoreProxies(const std::string& url) const = 0;

    // The next cached proxy of `url`, after the last one the first again; a configuration
    // without a host stands for a direct connection. REQUIRES: HasMoreProxies(url).
    virtual TcpProxyConfig GetNextProxy(const std::string& url) = 0;

    // The text the owner builds its ProxyObserver from.
    virtual std::string GetObserverSource() const = 0;

    // Whether the proxies come from a fixed setting that never changes, so that the owner needs
    // no observer (and runs no observer thread).
    virtual bool HasFixedOverride() const { return false; }
};
