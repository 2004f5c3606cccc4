#include "Common/Thread/SpinLock.h"

#include "Common/Thread/UsableCores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// More threads than cores contend for one lock: every critical section runs alone (a plain
// counter and an occupancy flag stay exact) and all threads finish, the waiters yielding to a
// holder that lost its core.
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
