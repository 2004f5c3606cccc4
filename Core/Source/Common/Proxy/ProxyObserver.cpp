#include "Common/Proxy/ProxyObserver.h"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace ProxyObserverLocal {

constexpr int firstSpins = 2;
constexpr int maxSpins = 64;

void Spin(int iterations)
{
    for (int i = 0; i < iterations; ++i)
    {
        // Keeps the compiler from removing the loop, and tells the core it is spinning.
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        __asm__ __volatile__("" ::: "memory");
#endif
    }
}

} // namespace ProxyObserverLocal

void ProxyObserver::Event::Signal()
{
    const std::lock_guard lock(mutex);
    if (!signalled.exchange(true))
    {
        condition.notify_one();
    }
}

void ProxyObserver::Event::Wait()
{
    std::unique_lock lock(mutex);
    condition.wait(lock, [this] { return signalled.load(); });
    signalled = false;
}

ProxyObserver::ProxyObserver(const std::string& name)
    : Logger("ProxyObserver")
    , name(name)
    , wakeUp(std::make_unique<Event>())
    , queueLock(std::make_unique<std::atomic<bool>>(false))
{}

ProxyObserver::~ProxyObserver()
{
    if (worker.joinable())
    {
        Stop();
    }
}

void ProxyObserver::LockQueue()
{
    int spins = ProxyObserverLocal::firstSpins;
    while (queueLock->exchange(true, std::memory_order_acquire))
    {
        // Reading, not exchanging, while the lock is taken keeps the cache line shared.
        while (queueLock->load(std::memory_order_relaxed))
        {
            ProxyObserverLocal::Spin(spins);
        }
        spins = std::min(spins * 2, ProxyObserverLocal::maxSpins);
    }
}

void ProxyObserver::UnlockQueue()
{
    queueLock->store(false, std::memory_order_release);
}

void ProxyObserver::OnProxyResolved(const boost::asio::ip::tcp::endpoint& endpoint)
{
    LockQueue();
    try
    {
        queue.push_back(endpoint);
    }
    catch (...)
    {
        UnlockQueue();
        throw;
    }
    UnlockQueue();
    wakeUp->Signal();
}

void ProxyObserver::Start(Callback onResolved)
{
    if (running)
    {
        LogLine(LogLevel::Debug, "Start called for a running ProxyObserver");
        return;
    }
    LogLine(LogLevel::Debug, "Starting...");
    running = true;
    try
    {
        worker = std::thread([this, callback = std::move(onResolved)]() mutable {
            Run(std::move(callback));
        });
    }
    catch (...)
    {
        running = false;
        throw;
    }
}

void ProxyObserver::Stop()
{
    if (!running)
    {
        LogLine(LogLevel::Debug, "Stop called for a not-running ProxyObserver");
        return;
    }
    // Cleared before the line is written, so that whoever sees the line knows the worker will
    // end after its current batch.
    running = false;
    LogLine(LogLevel::Debug, "Stopping...");
    wakeUp->Signal();
    if (worker.joinable())
    {
        worker.join();
    }
    LogLine(LogLevel::Debug, "Stopped");
}

void ProxyObserver::Run(Callback onResolved)
{
    if (!running)
    {
        return;
    }
    do
    {
        wakeUp->Wait();
        LockQueue();
        std::vector<boost::asio::ip::tcp::endpoint> taken = std::move(queue);
        queue.clear();
        UnlockQueue();
        try
        {
            for (const boost::asio::ip::tcp::endpoint& endpoint : taken)
            {
                onResolved(endpoint);
            }
        }
        catch (const std::exception& error)
        {
            if (running)
            {
                LogLine(LogLevel::Error, "onResolved raised: ", error.what());
            }
            return;
        }
    } while (running);
}
