#include "FileAccessor/Unix/RequestWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Counts requests in and lets them wait, with a deadline, until enough of them are in at once.
class Gathering
{
public:
    // Arrives and waits until `expected` requests have arrived; false when they never do.
    bool ArriveAndWait(int expected)
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return m_arrived >= expected; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
};
} // namespace

// Every thread takes requests: as many requests as threads all run at the same time, and requests
// posted from several threads at once each run exactly once.
TEST(RequestWorkersTest, EveryThreadServesAndEveryRequestRunsOnce)
{
    constexpr int threadCount = 4;
    RequestWorkers workers(threadCount);
    Gathering gathering;
    std::atomic<int> metTogether{0};
    for (int i = 0; i < threadCount; ++i)
    {
        workers.Post([&] { metTogether += gathering.ArriveAndWait(threadCount) ? 1 : 0; });
    }

    constexpr int perPoster = 500;
    std::atomic<int> runs{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < threadCount; ++p)
    {
        posters.emplace_back([&] {
            for (int i = 0; i < perPoster; ++i)
            {
                workers.Post([&runs] { ++runs; });
            }
        });
    }
    for (std::thread& poster : posters)
    {
        poster.join();
    }
    workers.Stop();
    EXPECT_EQ(metTogether.load(), threadCount);
    EXPECT_EQ(runs.load(), threadCount * perPoster);
}

// Stop lets the requests already queued run before the threads end; stopping again, and the
// destructor after it, do nothing more.
TEST(RequestWorkersTest, StopRunsWhatIsQueuedFirst)
{
    RequestWorkers workers(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    workers.Post([released] { released.wait(); });
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
    {
        workers.Post([&order, i] { order.push_back(i); });
    }
    release.set_value();
    workers.Stop();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(order[i], i);
    }
    workers.Stop();
}
