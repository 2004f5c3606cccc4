#include "Common/Thread/SpinLock.h"

#include "Common/Thread/UsableCores.h"
#include "Support/Peers/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// More threads than cores contend for one lock: every critical section runs alone (a plain
// counter and an occupancy flag stay exact) and all threads finish, the waiters sleeping until
// a holder that lost its core gets it back and lets go.
TEST(SpinLockTest, ExclusiveUnderMoreThreadsThanCores)
{
    SpinLock lock;
    std::uint64_t counter = 0;
    bool occupied = false;
    std::atomic<int> overlaps{0};
    const unsigned threadCount = std::max(4u, UsableCores() * 3);
    constexpr int Rounds = 20000;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i)
            {
                std::lock_guard guard(lock);
                if (occupied)
                {
                    overlaps.fetch_add(1);
                }
                occupied = true;
                ++counter;
                occupied = false;
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(counter, std::uint64_t{threadCount} * Rounds);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(SpinLockTest, TryLockFailsWhileHeld)
{
    SpinLock lock;
    ASSERT_TRUE(lock.try_lock());
    bool other = true;
    std::thread([&] { other = lock.try_lock(); }).join();
    EXPECT_FALSE(other);
    lock.unlock();
    std::thread([&] {
        other = lock.try_lock();
        lock.unlock();
    }).join();
    EXPECT_TRUE(other);
}

namespace SpinLockTestLocal {

using Clock = std::chrono::steady_clock;

// Runs a thread that takes the held lock, and answers how long after the unlock it had it. The
// waiter must be seen asleep in the kernel first: a waiter that spins or yields in a loop holds
// a core the owner may need.
Clock::duration HandOffAfterSleep(SpinLock& lock, bool& slept)
{
    std::atomic<pid_t> id{0};
    std::atomic<Clock::rep> acquiredAt{0};
    lock.lock();
    std::thread waiter([&] {
        id.store(CurrentThreadId());
        lock.lock();
        acquiredAt.store(Clock::now().time_since_epoch().count());
        lock.unlock();
    });
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    slept = false;
    while (!slept && Clock::now() < giveUp)
    {
        slept = id.load() != 0 && ThreadSleeps(id.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Clock::time_point unlockedAt = Clock::now();
    lock.unlock();
    waiter.join();
    return Clock::time_point(Clock::duration(acquiredAt.load())) - unlockedAt;
}

} // namespace SpinLockTestLocal

using namespace SpinLockTestLocal;

// A waiter of a lock held long sleeps until the unlock wakes it, also when every core is busy:
// its hand-offs take far less than a scheduler tick (4 ms at 250 Hz), which a waiter that slept
// on a timer would wait for.
TEST(SpinLockTest, AWaiterSleepsUntilTheUnlockWakesItAlsoOnBusyCores)
{
    SpinLock lock;
    BusyCores busy;
    for (int load = 0; load < 2; ++load)
    {
        SCOPED_TRACE(load == 0 ? "idle cores" : "busy cores");
        if (load == 1)
        {
            busy.Start();
        }
        std::vector<Clock::duration> handOffs;
        for (int round = 0; round < 15; ++round)
        {
            bool slept = false;
            handOffs.push_back(HandOffAfterSleep(lock, slept));
            ASSERT_TRUE(slept) << "round " << round;
        }
        std::sort(handOffs.begin(), handOffs.end());
        EXPECT_LT(handOffs[handOffs.size() / 2], std::chrono::milliseconds(4));
        EXPECT_LT(handOffs.back(), std::chrono::seconds(1));
    }
}
