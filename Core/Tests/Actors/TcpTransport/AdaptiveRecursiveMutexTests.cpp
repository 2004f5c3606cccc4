#include "Actors/TcpTransport/AdaptiveRecursiveMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AdaptiveRecursiveMutexTestsLocal {
namespace {

using namespace std::chrono_literals;

// Threads that take the lock again while they hold it, as a host's callbacks re-enter it, never
// overlap, and none is kept waiting for good; holders that keep it briefly (caught spinning) and
// ones that keep it far longer than the spin (the waiter sleeps) alike.
TEST(AdaptiveRecursiveMutexTest, ExcludesOthersAndLetsItsHolderIn)
{
    for (const auto hold : {0us, 100us})
    {
        SCOPED_TRACE(hold.count());
        AdaptiveRecursiveMutex mutex;
        long counter = 0;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        const int rounds = hold == 0us ? 20000 : 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back([&] {
                for (int i = 0; i < rounds; ++i)
                {
                    std::lock_guard outer(mutex);
                    if (inside.fetch_add(1) != 0)
                    {
                        overlapped = true;
                    }
                    {
                        std::unique_lock inner(mutex);
                        ++counter;
                        EXPECT_TRUE(mutex.try_lock());
                        mutex.unlock();
                    }
                    if (hold != 0us)
                    {
                        std::this_thread::sleep_for(hold);
                    }
                    inside.fetch_sub(1);
                }
            });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        EXPECT_FALSE(overlapped.load());
        EXPECT_EQ(counter, 4L * rounds);
    }
}

// Another thread's hold makes try_lock fail and lock wait until it is released, however long
// past the spin that is.
TEST(AdaptiveRecursiveMutexTest, AWaiterTakesTheLockOnlyOnceItIsReleased)
{
    AdaptiveRecursiveMutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> tried{false};
    std::atomic<bool> released{false};
    // The hold lasts until the other thread has tried, then well past its spin: a hold of a
    // fixed time could end before a descheduled test thread came to try.
    std::thread holder([&] {
        std::lock_guard guard(mutex);
        held = true;
        while (!tried.load())
        {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(AdaptiveRecursiveMutex::SpinTime * 50);
        released = true;
    });
    while (!held.load())
    {
        std::this_thread::yield();
    }
    EXPECT_FALSE(mutex.try_lock());
    tried = true;
    mutex.lock();
    EXPECT_TRUE(released.load());
    mutex.unlock();
    holder.join();
}

} // namespace
} // namespace AdaptiveRecursiveMutexTestsLocal
