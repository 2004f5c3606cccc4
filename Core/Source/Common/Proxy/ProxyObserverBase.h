#pragma once

#include "Common/Utils/TcpEndpointDeclaration.h"

#include <functional>

// The receiver of finished asynchronous proxy resolutions: a resolver calls OnProxyResolved with
// the endpoint whose resolution has finished, from whatever thread finished it, and the observer
// hands it on to the callback its owner gave to Start.
class ProxyObserverBase
{
public:
    using Callback = std::function<void(const TcpEndpoint&)>;

    // Thread-safe; never blocks on the callback.
    virtual void OnProxyResolved(const TcpEndpoint& endpoint) = 0;

    virtual ~ProxyObserverBase() = default;

    // Called by the owner, one call at a time.
    virtual void Start(Callback onResolved) = 0;
    virtual void Stop() = 0;
};
