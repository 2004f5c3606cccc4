#include "Common/Proxy/ProxyObserver.h"

#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ProxyObserverTestLocal {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// Collects what the callback receives and on which thread.
struct Received
{
    void Add(const tcp::endpoint& endpoint)
    {
        const std::lock_guard lock(mutex);
        endpoints.push_back(endpoint.port());
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<unsigned short> Ports()
    {
        const std::lock_guard lock(mutex);
        return endpoints;
    }

    std::mutex mutex;
    std::vector<unsigned short> endpoints;
    std::vector<std::thread::id> threads;
};

tcp::endpoint Endpoint(unsigned short port)
{
    return tcp::endpoint(make_address("10.0.0.1"), port);
}

TEST(ProxyObserverTest, ReportsReachTheCallbackInOrderOnTheObserversThread)
{
    ProxyObserver observer("proxy-changes");
    Received received;
    observer.Report(Endpoint(1)); // not running: dropped
    observer.Start([&](const tcp::endpoint& endpoint) {
        if (endpoint.port() == 3)
        {
            throw std::runtime_error("callback failure");
        }
        received.Add(endpoint);
    });
    EXPECT_TRUE(observer.IsRunning());
    observer.Start([](const tcp::endpoint&) { FAIL() << "a second start replaced the callback"; });
    for (unsigned short port : {2, 3, 4})
    {
        observer.Report(Endpoint(port));
    }
    observer.WaitUntilDelivered();
    EXPECT_EQ(received.Ports(), (std::vector<unsigned short>{2, 4}))
        << "a failing callback loses its own report only";
    for (const std::thread::id& thread : received.threads)
    {
        EXPECT_NE(thread, std::this_thread::get_id());
    }

    observer.Stop();
    EXPECT_FALSE(observer.IsRunning());
    observer.Report(Endpoint(5));
    observer.WaitUntilDelivered();
    EXPECT_EQ(received.Ports().size(), 2u) << "a stopped observer drops reports";

    observer.Start([&](const tcp::endpoint& endpoint) { received.Add(endpoint); });
    observer.Report(Endpoint(6));
    observer.WaitUntilDelivered();
    EXPECT_EQ(received.Ports().back(), 6) << "restarted";
}

TEST(ProxyObserverTest, StoppingAnObserverThatDoesNotRunIsLogged)
{
    LogCapture capture("ProxyObserver");
    ProxyObserver observer("");
    observer.Stop();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Stop called for a not-running ProxyObserver"));
    capture.Clear();
    observer.Start([](const tcp::endpoint&) {});
    observer.Stop();
    EXPECT_TRUE(capture.GetRecords().empty());
}

} // namespace ProxyObserverTestLocal
