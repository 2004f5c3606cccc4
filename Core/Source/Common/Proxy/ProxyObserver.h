#pragma once

#include "Common/Log/Logger.h"

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Hands proxy changes to its owner on a thread of its own: a proxy resolver reports each change
// (Report, from any thread) and the observer calls the owner's callback with the endpoint
// reported, one report after the other, so that neither the resolver's thread nor the owner's
// waits for the other; the callback must not touch actor state directly (it sends a message).
// Built from the text its resolver gives (ProxyResolverBase::GetObserverSource), which names the
// source of the changes. Thread-safe.
class ProxyObserver : public Logger
{
public:
    using Callback = std::function<void(const boost::asio::ip::tcp::endpoint&)>;

    explicit ProxyObserver(std::string source);
    // Stops a running observer.
    virtual ~ProxyObserver();

    ProxyObserver(const ProxyObserver&) = delete;
    ProxyObserver& operator=(const ProxyObserver&) = delete;

    const std::string& GetSource() const { return source; }

    // Starts the observer's thread: from now on every report reaches `callback` there. A running
    // observer keeps its first callback (the call does nothing). A callback that throws loses
    // that report only; the error is logged.
    virtual void Start(Callback callback);

    // Ends the thread after the report being handed over, dropping the reports still waiting.
    // Logs "Stop called for a not-running ProxyObserver" when the observer was not running.
    // REQUIRES: not called from the callback.
    virtual void Stop();

    bool IsRunning() const;

    // A proxy change: queued for the callback while the observer runs, dropped otherwise.
    void Report(const boost::asio::ip::tcp::endpoint& endpoint);

    // Returns once every report made before the call has been handed to the callback (at once
    // when the observer is not running). REQUIRES: not called from the callback.
    void WaitUntilDelivered();

private:
    void Run();

    const std::string source;
    // Serialises Start and Stop; taken before `mutex`.
    std::mutex lifecycleMutex;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<boost::asio::ip::tcp::endpoint> reports;
    Callback callback;
    bool running = false;
    bool delivering = false;
    std::thread thread;
};
