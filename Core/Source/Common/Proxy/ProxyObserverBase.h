#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <functional>

// The receiver of finished asynchronous proxy resolutions: a resolver calls OnProxyResolved with
// the endpoint whose resolution has finished, from whatever thread finished it, and the observer
// hands it on to the callback its owner gave to Start.
class ProxyObserverBase
{
public:
    using Callback = std::function<void(const boost::asio::ip::tcp::endpoint&)>;

    // Thread-safe; never blocks on the callback.
    virtual void OnProxyResolved(const boost::asio::ip::tcp::endpoint& endpoint) = 0;

    virtual ~ProxyObserverBase() = default;

    // Called by the owner, one call at a time.
    virtual void Start(Callback onResolved) = 0;
    virtual void Stop() = 0;
};
