#include "Common/Proxy/ProxyObserver.h"

#include <exception>
#include <utility>

ProxyObserver::ProxyObserver(std::string source)
    : Logger("ProxyObserver")
    , source(std::move(source))
{}

ProxyObserver::~ProxyObserver()
{
    if (IsRunning())
    {
        Stop();
    }
}

void ProxyObserver::Start(Callback newCallback)
{
    const std::lock_guard lifecycle(lifecycleMutex);
    const std::lock_guard lock(mutex);
    if (running)
    {
        return;
    }
    callback = std::move(newCallback);
    running = true;
    thread = std::thread([this] { Run(); });
}

void ProxyObserver::Stop()
{
    // A Start while the old thread ends would make it run on.
    const std::lock_guard lifecycle(lifecycleMutex);
    std::thread ending;
    {
        const std::lock_guard lock(mutex);
        if (!running)
        {
            Log(LogLevel::Info, "Stop called for a not-running ProxyObserver");
            return;
        }
        running = false;
        reports.clear();
        ending = std::move(thread);
    }
    changed.notify_all();
    ending.join();
    const std::lock_guard lock(mutex);
    callback = nullptr;
}

bool ProxyObserver::IsRunning() const
{
    const std::lock_guard lock(mutex);
    return running;
}

void ProxyObserver::Report(const boost::asio::ip::tcp::endpoint& endpoint)
{
    {
        const std::lock_guard lock(mutex);
        if (!running)
        {
            return;
        }
        reports.push_back(endpoint);
    }
    changed.notify_all();
}

void ProxyObserver::WaitUntilDelivered()
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !running || (reports.empty() && !delivering); });
}

void ProxyObserver::Run()
{
    std::unique_lock lock(mutex);
    while (true)
    {
        changed.wait(lock, [this] { return !running || !reports.empty(); });
        if (!running)
        {
            break;
        }
        const boost::asio::ip::tcp::endpoint endpoint = reports.front();
        reports.pop_front();
        delivering = true;
        // Stop waits for this thread, so the callback outlives the call without a copy.
        lock.unlock();
        try
        {
            callback(endpoint);
        }
        catch (const std::exception& error)
        {
            Log(LogLevel::Error, "Proxy change callback of ", source, " failed: ", error.what());
        }
        catch (...)
        {
            Log(LogLevel::Error, "Proxy change callback of ", source, " failed");
        }
        lock.lock();
        delivering = false;
        changed.notify_all();
    }
    delivering = false;
    changed.notify_all();
}
