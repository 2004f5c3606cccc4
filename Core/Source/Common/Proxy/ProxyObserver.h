#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <mutex>
#include <string>

// Watches for changes of the proxy that a component's connections must use, and tells its
// owner through a callback. Built from the text that the owner's proxy resolver reports
// (ProxyResolverBase::GetObserverSource); the resolver reports finished resolutions and changes
// through Report. Thread-safe: the callback runs on the reporting thread, never under the
// observer's lock, so it must not touch actor state directly (it sends a message).
class ProxyObserver
{
public:
    using Callback = std::function<void(const boost::asio::ip::tcp::endpoint& proxy)>;

    explicit ProxyObserver(std::string source);
    virtual ~ProxyObserver() = default;

    ProxyObserver(const ProxyObserver&) = delete;
    ProxyObserver& operator=(const ProxyObserver&) = delete;

    // Starts watching: from now on every report calls `callback`. A second Start replaces the
    // callback.
    virtual void Start(Callback callback);
    // Stops watching; later reports call nothing. Logs "Stop called for a not-running
    // ProxyObserver" at warning level when it was not started.
    virtual void Stop();

    // A proxy change or a finished resolution: calls the callback while started, else nothing.
    void Report(const boost::asio::ip::tcp::endpoint& proxy);

    bool IsRunning() const;
    const std::string& GetSource() const { return source; }

private:
    const std::string source;
    mutable std::mutex mutex;
    Callback callback;
    bool running = false;
};
