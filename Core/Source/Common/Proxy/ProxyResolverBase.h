#pragma once

#include "Common/Proxy/TcpProxyConfig.h"
#include "Common/Utils/TcpEndpointDeclaration.h"

#include <memory>
#include <string>

class ProxyObserverBase;

// Finds the proxies through which a destination is reached and keeps them per URL, so that
// callers can try them in turn: Resolve (or an earlier ResolveAsync), then HasMoreProxies and
// GetNextProxy in a loop. A URL without a list gets the empty configuration: connect directly.
// Not thread-safe: the owner serialises every call.
class ProxyResolverBase
{
public:
    virtual ~ProxyResolverBase() = default;

    // Resolves the proxies of `url` and waits for the answer. Never throws: a failure is logged
    // and the list kept so far stays.
    virtual void Resolve(const std::string& url) = 0;

    // Starts resolving the proxies of `url` and returns; `observer` (may be empty) is told the
    // default endpoint (0.0.0.0 port 0) from another thread once the answer is there. The answer
    // joins the list the next time the owner asks about the URL. Never throws.
    virtual void ResolveAsync(const std::string& url,
                              const std::shared_ptr<ProxyObserverBase>& observer) = 0;
    // The same for the URL of an endpoint ("https://1.2.3.4:443"); `observer` is told `endpoint`.
    virtual void ResolveAsync(const TcpEndpoint& endpoint,
                              const std::shared_ptr<ProxyObserverBase>& observer) = 0;

    // The next configuration of the URL's list, after the last the first again; the empty
    // configuration when the URL has no list.
    virtual TcpProxyConfig GetNextProxy(const std::string& url) = 0;

    // Whether the URL's list holds configurations not yet handed out.
    virtual bool HasMoreProxies(const std::string& url) = 0;

    // Whether a fixed override answers every resolution (also an override of "DIRECT"); its owner
    // then needs no observer.
    virtual bool HasOverride() const = 0;

    virtual std::string GetName() const = 0;

    // Whether the URL has no list yet while a resolution of it is under way. A caller about to
    // make its first attempt waits for that answer (its observer hears of it within the
    // helper's time limit) instead of going direct around a proxy the answer may prescribe.
    // Takes in a finished run first, as GetNextProxy does, but never throws: an error that run
    // published is logged. A resolver that answers at once never waits.
    virtual bool AwaitsFirstAnswer(const std::string& url)
    {
        static_cast<void>(url);
        return false;
    }
};
