#pragma once

#include "Common/Proxy/TcpProxyConfig.h"

#include <memory>
#include <string>

class ProxyObserver;

// Finds the proxies through which a URL is reached. Resolution is asynchronous: its result is
// cached per URL and announced to an observer; the cached proxies are then handed out one at a
// time, cycling round, so that a caller whose connection fails can try the next one.
class ProxyResolverBase
{
public:
    virtual ~ProxyResolverBase() = default;

    // Starts resolving the proxies of `url`; when done, caches them and reports to `observer`.
    // Returns at once.
    virtual void ResolveAsync(const std::string& url, std::shared_ptr<ProxyObserver> observer) = 0;
    // Whether proxies are cached for `url`.
    virtual bool HasMoreProxies(const std::string& url) const = 0;
    // The next cached proxy of `url`, cycling round; a configuration without host means a
    // direct connection.
    virtual TcpProxyConfig GetNextProxy(const std::string& url) = 0;
    // The text from which the owner builds its ProxyObserver.
    virtual std::string GetObserverSource() const = 0;
};
