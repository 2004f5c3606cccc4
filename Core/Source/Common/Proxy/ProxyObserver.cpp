#include "Common/Proxy/ProxyObserver.h"

#include "Common/Log/Logger.h"

#include <utility>

ProxyObserver::ProxyObserver(std::string source)
    : source(std::move(source))
{}

void ProxyObserver::Start(Callback newCallback)
{
    std::lock_guard lock(mutex);
    callback = std::move(newCallback);
    running = true;
}

void ProxyObserver::Stop()
{
    {
        std::lock_guard lock(mutex);
        if (running)
        {
            running = false;
            callback = nullptr;
            return;
        }
    }
    const Logger& logger = GetDefaultLogger();
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning, "Stop called for a not-running ProxyObserver");
    }
}

void ProxyObserver::Report(const boost::asio::ip::tcp::endpoint& proxy)
{
    Callback current;
    {
        std::lock_guard lock(mutex);
        if (!running)
        {
            return;
        }
        current = callback;
    }
    current(proxy);
}

bool ProxyObserver::IsRunning() const
{
    std::lock_guard lock(mutex);
    return running;
}
