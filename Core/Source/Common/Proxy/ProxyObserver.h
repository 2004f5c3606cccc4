#pragma once

#include "Common/Log/Logger.h"
#include "Common/Proxy/ProxyObserverBase.h"
#include "Common/Utils/TcpEndpointDeclaration.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Decouples a proxy resolver's worker threads from the owner that reacts to their results: a
// producer appends the endpoint to a queue under a spin lock and signals an event; the observer's
// own thread takes the whole queue at each wake-up and calls the owner's callback with each
// endpoint, in arrival order. Producers never wait for the callback.
//
// Endpoints reported before Start, or after Stop, wait in the queue for the next Start. A callback
// that throws ends the delivering thread (the rest of its batch is dropped, "onResolved raised: "
// is logged); nothing more is delivered until Stop and a new Start.
class ProxyObserver : public ProxyObserverBase, public Logger
{
public:
    explicit ProxyObserver(const std::string& name);
    // Stops a running observer: a thread left unjoined would end the process.
    ~ProxyObserver() override;

    ProxyObserver(const ProxyObserver&) = delete;
    ProxyObserver& operator=(const ProxyObserver&) = delete;

    // Thread-safe, any number of callers at once.
    void OnProxyResolved(const TcpEndpoint& endpoint) override;

    // Starts the delivering thread, which owns `onResolved` from now on. A running observer keeps
    // its first callback (a debug line, nothing else). Throws std::system_error when the thread
    // cannot be created; the observer then stays not running.
    void Start(Callback onResolved) override;

    // Clears the running flag, wakes the thread and joins it: a waiting thread delivers the queue
    // once more first; a thread delivering a batch finishes that batch only. REQUIRES: not called
    // from the callback.
    void Stop() override;

private:
    // Auto-reset: several signals before one wait wake the waiter once.
    struct Event
    {
        void Signal();
        void Wait();

        std::mutex mutex;
        std::atomic<bool> signalled{false};
        std::condition_variable condition;
    };

    void LockQueue();
    void UnlockQueue();
    void Run(Callback onResolved);

    template <typename... Parts>
    void LogLine(LogLevel level, const Parts&... parts) const
    {
        Log(level, name, " | ", parts...);
    }

    const std::string name;
    std::thread worker;
    const std::unique_ptr<Event> wakeUp;
    const std::unique_ptr<std::atomic<bool>> queueLock;
    // Of a type declared only here: the members that touch it are all defined in the .cpp.
    std::vector<TcpEndpoint> queue;
    std::atomic<bool> running{false};
};
