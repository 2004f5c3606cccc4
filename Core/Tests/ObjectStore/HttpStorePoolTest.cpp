#include "Actors/RequestDroppedException.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/Helpers/AwsThreadPool.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace HttpStorePoolTestLocal {

using Pool = AwsThreadPool<int>;

// A function that reports it started, then blocks until the gate opens (at most 30 s), and
// records that it returned.
struct GatedWork
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};

    std::function<int()> Make(int value)
    {
        return [this, value] {
            started = true;
            opened.wait_for(std::chrono::seconds(30));
            finished = true;
            return value;
        };
    }

    void WaitStarted() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!started && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(started);
    }

    // Opens the gate from another thread a little later, while the caller waits for the work.
    std::thread OpenSoon()
    {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.set_value();
        });
    }
};

// Both of two functions must be inside at once: true when they met within 10 s.
class Meeting
{
public:
    bool Arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_count >= 2; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

template <typename E>
std::string AwaitFailure(Pool& pool, const std::shared_ptr<Pool::Task>& task)
{
    try
    {
        pool.AwaitTask(task);
    }
    catch (const E& error)
    {
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr ? wrapper->GetWhat() : error.what();
    }
    catch (const std::exception& error)
    {
        return std::string("other failure: ") + error.what();
    }
    return "no failure";
}

} // namespace HttpStorePoolTestLocal

using namespace HttpStorePoolTestLocal;

TEST(HttpStorePoolTest, ResultsAndFailuresReachTheCallerAndLeaveNothingRegistered)
{
    AwaitingRig rig;
    rig.Run([&] {
        Pool pool(2);
        pool.DropUnfinishedRequests();
        EXPECT_EQ(0u, pool.GetRegisteredTaskCount());

        auto ok = pool.CreateTask(rig.Self(), [] { return 42; });
        auto failing = pool.CreateTask(rig.Self(), []() -> int { throw std::logic_error("boom"); });
        EXPECT_EQ(2u, pool.GetRegisteredTaskCount());
        EXPECT_EQ(42, pool.AwaitTask(ok));
        EXPECT_THROW(
            {
                try
                {
                    pool.AwaitTask(failing);
                }
                catch (const std::logic_error& error)
                {
                    EXPECT_STREQ("boom", error.what());
                    throw;
                }
            },
            std::logic_error);
        EXPECT_EQ(0u, pool.GetRegisteredTaskCount());
    });
}

TEST(HttpStorePoolTest, DropAnswersQueuedTasksAtOnceAndRunningOnesWhenTheyEnd)
{
    AwaitingRig rig;
    rig.Run([&] {
        Pool pool(1);
        GatedWork running;
        std::atomic<bool> queuedRan{false};
        auto first = pool.CreateTask(rig.Self(), running.Make(7));
        running.WaitStarted();
        auto queued = pool.CreateTask(rig.Self(), [&] {
            queuedRan = true;
            return 8;
        });

        pool.DropUnfinishedRequests();
        EXPECT_EQ(0u, pool.GetRegisteredTaskCount());
        // The gate is still shut: only a task whose function never started can be answered now.
        EXPECT_EQ("Dropped.", AwaitFailure<RequestDroppedException>(pool, queued));
        EXPECT_FALSE(running.finished);

        std::thread opener = running.OpenSoon();
        const std::string outcome = AwaitFailure<RequestDroppedException>(pool, first);
        const bool finishedBeforeAnswer = running.finished;
        opener.join();
        EXPECT_EQ("Dropped.", outcome);
        EXPECT_TRUE(finishedBeforeAnswer) << "answered while its function still ran";

        // The queued function is discarded for good, even though its thread is free now.
        auto later = pool.CreateTask(rig.Self(), [] { return 9; });
        EXPECT_EQ(9, pool.AwaitTask(later));
        EXPECT_FALSE(queuedRan);
    });
}

TEST(HttpStorePoolTest, ResizeFailsRegisteredTasksAsResetAndRunsNewOnesOnTheNewThreads)
{
    AwaitingRig rig;
    rig.Run([&] {
        Pool pool(1);
        GatedWork running;
        std::atomic<bool> queuedRan{false};
        auto first = pool.CreateTask(rig.Self(), running.Make(1));
        running.WaitStarted();
        auto queued = pool.CreateTask(rig.Self(), [&] {
            queuedRan = true;
            return 2;
        });

        std::thread opener = running.OpenSoon();
        pool.ChangeThreadCount(2);
        opener.join();
        EXPECT_TRUE(running.finished);
        EXPECT_EQ(2u, pool.GetThreadCount());
        EXPECT_EQ(0u, pool.GetRegisteredTaskCount());

        const std::string reset = ObjectStoreConnectionResetException().what();
        EXPECT_EQ(reset, AwaitFailure<ObjectStoreConnectionResetException>(pool, first));
        EXPECT_EQ(reset, AwaitFailure<ObjectStoreConnectionResetException>(pool, queued));
        EXPECT_FALSE(queuedRan);

        Meeting meeting;
        auto a = pool.CreateTask(rig.Self(), [&] { return meeting.Arrive() ? 1 : 0; });
        auto b = pool.CreateTask(rig.Self(), [&] { return meeting.Arrive() ? 1 : 0; });
        EXPECT_EQ(1, pool.AwaitTask(a));
        EXPECT_EQ(1, pool.AwaitTask(b));
    });
}

TEST(HttpStorePoolTest, DestructionWaitsForRunningFunctionsAndDropsQueuedOnes)
{
    AwaitingRig rig;
    rig.Run([&] {
        auto pool = std::make_unique<Pool>(1);
        GatedWork running;
        std::atomic<bool> queuedRan{false};
        auto first = pool->CreateTask(rig.Self(), running.Make(5));
        running.WaitStarted();
        auto queued = pool->CreateTask(rig.Self(), [&] {
            queuedRan = true;
            return 6;
        });

        std::thread opener = running.OpenSoon();
        pool.reset();
        opener.join();
        EXPECT_TRUE(running.finished);
        EXPECT_FALSE(queuedRan);

        EXPECT_EQ(5, rig.Await(first->future));
        EXPECT_THROW(rig.Await(queued->future), RequestDroppedException);
    });
}

TEST(HttpStorePoolTest, DropRacingResultsGivesEachTaskOneOutcome)
{
    AwaitingRig rig;
    rig.Run([&] {
        Pool pool(4);
        int results = 0;
        int drops = 0;
        for (int round = 0; round < 300; ++round)
        {
            auto task = pool.CreateTask(rig.Self(), [round] { return round; });
            if (round % 3 != 0)
            {
                std::this_thread::yield();
            }
            pool.DropUnfinishedRequests();
            try
            {
                EXPECT_EQ(round, pool.AwaitTask(task));
                ++results;
            }
            catch (const RequestDroppedException&)
            {
                ++drops;
            }
        }
        EXPECT_EQ(300, results + drops);
    });
}

TEST(HttpStorePoolTest, AfterShutdownNothingRunsAndNewTasksAreDropped)
{
    AwaitingRig rig;
    rig.Run([&] {
        Pool pool(1);
        GatedWork running;
        auto first = pool.CreateTask(rig.Self(), running.Make(3));
        running.WaitStarted();
        std::thread opener = running.OpenSoon();
        pool.Shutdown();
        opener.join();
        EXPECT_TRUE(running.finished);
        EXPECT_EQ(3, pool.AwaitTask(first));

        std::atomic<bool> ran{false};
        auto late = pool.CreateTask(rig.Self(), [&] {
            ran = true;
            return 4;
        });
        EXPECT_EQ("Dropped.", AwaitFailure<RequestDroppedException>(pool, late));
        pool.ChangeThreadCount(3);
        EXPECT_EQ(0u, pool.GetThreadCount());
        EXPECT_EQ(0u, pool.GetRegisteredTaskCount());
        EXPECT_FALSE(ran);
    });
}
