#include "Common/Proxy/ProxyObserver.h"

#include "Common/LogCapture.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ProxyObserverTestLocal {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto Deadline = 30s;

tcp::endpoint Endpoint(unsigned short port)
{
    return tcp::endpoint(make_address("10.0.0.1"), port);
}

// What the callbacks received, and a gate that holds the callback at one port until opened.
class Rig
{
public:
    ProxyObserverBase::Callback Callback(unsigned short throwAt = 0)
    {
        return [this, throwAt](const tcp::endpoint& endpoint) {
            std::unique_lock lock(mutex);
            if (endpoint.port() == throwAt)
            {
                throw std::runtime_error("callback failure");
            }
            received.push_back(endpoint.port());
            changed.notify_all();
            changed.wait(lock, [&] { return endpoint.port() != holdAt || gateOpen; });
        };
    }

    bool WaitForCount(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Deadline, [&] { return received.size() >= count; });
    }

    void Open()
    {
        const std::lock_guard lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }

    std::vector<unsigned short> Received()
    {
        const std::lock_guard lock(mutex);
        return received;
    }

    unsigned short holdAt = 0;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned short> received;
    bool gateOpen = false;
};

bool WaitForLog(const LogCapture& capture, LogLevel level, const std::string& fragment)
{
    const auto until = std::chrono::steady_clock::now() + Deadline;
    while (!capture.Contains(level, fragment))
    {
        if (std::chrono::steady_clock::now() > until)
        {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Scenario
{
    const char* name;
    std::function<void(ProxyObserver&, Rig&, const LogCapture&)> run;
    std::vector<unsigned short> delivered;
    LogLevel level;
    const char* logged;
};

TEST(ProxyObserverTest, DeliversWhatTheLifecycleAllows)
{
    const std::vector<Scenario> scenarios{
        {"reported before Start: delivered in order right after it",
         [](ProxyObserver& observer, Rig& rig, const LogCapture&) {
             for (unsigned short port : {1, 2, 3})
             {
                 observer.OnProxyResolved(Endpoint(port));
             }
             observer.Start(rig.Callback());
             ASSERT_TRUE(rig.WaitForCount(3));
         },
         {1, 2, 3}, LogLevel::Debug, "proxy-test | Starting..."},
        {"a quick burst: all delivered in order",
         [](ProxyObserver& observer, Rig& rig, const LogCapture&) {
             observer.Start(rig.Callback());
             for (unsigned short port : {4, 5, 6})
             {
                 observer.OnProxyResolved(Endpoint(port));
             }
             ASSERT_TRUE(rig.WaitForCount(3));
         },
         {4, 5, 6}, LogLevel::Debug, nullptr},
        {"queued while a batch is delivered, just before Stop: not delivered",
         [](ProxyObserver& observer, Rig& rig, const LogCapture& capture) {
             rig.holdAt = 1;
             observer.Start(rig.Callback());
             observer.OnProxyResolved(Endpoint(1));
             ASSERT_TRUE(rig.WaitForCount(1));
             observer.OnProxyResolved(Endpoint(2));
             std::thread stopper([&] { observer.Stop(); });
             EXPECT_TRUE(WaitForLog(capture, LogLevel::Debug, "Stopping..."));
             rig.Open();
             stopper.join();
         },
         {1}, LogLevel::Debug, nullptr},
        {"a throwing callback drops the rest of its batch and later reports until restarted",
         [](ProxyObserver& observer, Rig& rig, const LogCapture& capture) {
             observer.OnProxyResolved(Endpoint(1));
             observer.OnProxyResolved(Endpoint(2));
             observer.Start(rig.Callback(1));
             ASSERT_TRUE(WaitForLog(capture, LogLevel::Error, "onResolved raised: "));
             observer.OnProxyResolved(Endpoint(3));
             observer.Stop();
             EXPECT_TRUE(rig.Received().empty());
             observer.Start(rig.Callback());
             ASSERT_TRUE(rig.WaitForCount(1));
         },
         {3}, LogLevel::Error, "proxy-test | onResolved raised: callback failure"},
        {"a second Start keeps the first callback",
         [](ProxyObserver& observer, Rig& rig, const LogCapture&) {
             observer.Start(rig.Callback());
             observer.Start([](const tcp::endpoint&) { FAIL() << "second callback called"; });
             observer.OnProxyResolved(Endpoint(8));
             ASSERT_TRUE(rig.WaitForCount(1));
         },
         {8}, LogLevel::Debug, "proxy-test | Start called for a running ProxyObserver"},
        {"Stop without Start: a debug line, nothing else",
         [](ProxyObserver& observer, Rig&, const LogCapture&) { observer.Stop(); }, {},
         LogLevel::Debug,
         "proxy-test | Stop called for a not-running ProxyObserver"},
    };
    for (const Scenario& scenario : scenarios)
    {
        SCOPED_TRACE(scenario.name);
        const LogCapture capture("ProxyObserver");
        Rig rig;
        {
            // The destructor stops a running observer.
            ProxyObserver observer("proxy-test");
            scenario.run(observer, rig, capture);
            if (::testing::Test::HasFatalFailure())
            {
                rig.Open();
                continue;
            }
        }
        EXPECT_EQ(rig.Received(), scenario.delivered);
        if (scenario.logged != nullptr)
        {
            EXPECT_TRUE(capture.Contains(scenario.level, scenario.logged));
        }
    }
}

TEST(ProxyObserverTest, ManyProducersLoseAndDoubleNothing)
{
    constexpr int producers = 8;
    constexpr int perProducer = 2000;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<unsigned short, std::vector<unsigned short>> byProducer;
    std::size_t total = 0;
    ProxyObserver observer("many");
    observer.Start([&](const tcp::endpoint& endpoint) {
        const std::lock_guard lock(mutex);
        // The address's last byte names the producer, the port its sequence number.
        const auto producer =
            static_cast<unsigned short>(endpoint.address().to_v4().to_uint() & 0xff);
        byProducer[producer].push_back(endpoint.port());
        ++total;
        changed.notify_all();
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back([&observer, p] {
            const auto address = boost::asio::ip::address_v4(0x0a000000u + static_cast<unsigned>(p));
            for (int i = 0; i < perProducer; ++i)
            {
                observer.OnProxyResolved(tcp::endpoint(address, static_cast<unsigned short>(i)));
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, Deadline,
                                     [&] { return total >= producers * perProducer; }));
    }
    observer.Stop();
    EXPECT_EQ(total, static_cast<std::size_t>(producers * perProducer));
    std::vector<unsigned short> expected;
    for (int i = 0; i < perProducer; ++i)
    {
        expected.push_back(static_cast<unsigned short>(i));
    }
    for (int p = 0; p < producers; ++p)
    {
        EXPECT_EQ(byProducer[static_cast<unsigned short>(p)], expected) << "producer " << p;
    }
}

} // namespace ProxyObserverTestLocal
