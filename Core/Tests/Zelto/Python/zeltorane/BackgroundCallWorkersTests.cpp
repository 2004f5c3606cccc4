// The kept threads of the interruptible calls: a call never queues behind a busy one, and only
// the idle threads are limited.

#include "Common/Thread/WaitForCondition.h"
#include "Zelto/Python/zeltorane/BackgroundCallWorkers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace BackgroundCallWorkersTestsLocal {

// Calls that hold their threads until released.
struct HeldCalls
{
    std::function<void()> MakeCall()
    {
        return [this] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            --running;
            changed.notify_all();
        };
    }

    // True when `count` calls were running at once within the time-out.
    bool AwaitRunning(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == count; });
    }

    void Release()
    {
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return running == 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool released = false;
};

} // namespace BackgroundCallWorkersTestsLocal

using namespace BackgroundCallWorkersTestsLocal;

// More calls than kept threads, all busy at once: each gets a thread. Once they end, the threads
// beyond the kept ones end too.
TEST(BackgroundCallWorkersTest, BusyThreadsNeverDelayACallAndOnlyTheKeptStay)
{
    const int calls = static_cast<int>(BackgroundCallWorkers::KeptIdle()) + 3;
    HeldCalls held;
    for (int index = 0; index < calls; ++index)
    {
        std::function<void()> call = held.MakeCall();
        std::function<void()> finish = [] {};
        ASSERT_TRUE(BackgroundCallWorkers::Run(call, finish));
    }
    ASSERT_TRUE(held.AwaitRunning(calls)) << "a call waited for a busy thread";
    EXPECT_GE(BackgroundCallWorkers::LiveThreads(), static_cast<std::uint32_t>(calls));
    held.Release();
    EXPECT_NO_THROW(WaitForCondition(
        [] { return BackgroundCallWorkers::LiveThreads() <= BackgroundCallWorkers::KeptIdle(); },
        30000, 1));
    EXPECT_EQ(BackgroundCallWorkers::LiveThreads(), BackgroundCallWorkers::KeptIdle());
}
