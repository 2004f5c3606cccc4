/*
 * Checks that fiber stacks are reused and that a lock-free stack stays intact under contention.
 * The pool test takes more stacks than the pool starts with, returns them and takes as many again.
 * The other test lets several threads pop and push the same values, with each value counting its
 * own holders.
 */
#include "Actors/StackPool.h"
#include "Actors/TaggedLockFreeStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

TEST(StackPoolTest, GrowsBeyondItsInitialStacksAndReusesReleasedOnes)
{
    StackPool& pool = StackPool::Instance();
    // At least, not exactly: the pool is shared by the whole process, and earlier tests may have
    // enlarged it.
    EXPECT_GE(pool.GetAllocatedCount(), StackPool::InitialCount);
    std::vector<std::unique_ptr<StackContext>> taken;
    std::set<void*> tops;
    for (int i = 0; i < StackPool::InitialCount + 20; ++i)
    {
        taken.push_back(pool.Acquire());
        ASSERT_EQ(taken.back()->size, StackContext::Size);
        // The whole block is usable.
        std::memset(static_cast<char*>(taken.back()->top) - StackContext::Size, 0xab,
                    StackContext::Size);
        tops.insert(taken.back()->top);
    }
    // Distinct tops mean that no stack was handed out twice.
    EXPECT_EQ(tops.size(), taken.size());
    const std::int32_t allocated = pool.GetAllocatedCount();
    EXPECT_GE(allocated, StackPool::InitialCount + 20);
    for (auto& stack : taken)
    {
        pool.Release(std::move(stack));
    }
    taken.clear();
    for (int i = 0; i < StackPool::InitialCount + 20; ++i)
    {
        taken.push_back(pool.Acquire());
    }
    // An unchanged count proves that the second round was served entirely from returned stacks.
    EXPECT_EQ(pool.GetAllocatedCount(), allocated);
    for (auto& stack : taken)
    {
        pool.Release(std::move(stack));
    }
}

TEST(TaggedLockFreeStackTest, ConcurrentPopsAndPushesLoseAndDuplicateNothing)
{
    constexpr int Values = 64;
    constexpr int Threads = 8;
    constexpr int Rounds = 20000;
    std::vector<int> values(Values);
    TaggedLockFreeStack<int> stack(4);
    for (int& value : values)
    {
        stack.Push(&value);
    }
    std::atomic<int> held{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
    {
        threads.emplace_back([&] {
            for (int r = 0; r < Rounds; ++r)
            {
                if (int* value = stack.Pop())
                {
                    // A plain int suffices, because a popped value should have one holder. It goes
                    // from 0 to 1, and a second holder would see 2.
                    if (++*value != 1)
                    {
                        ++held; // two holders of one value at once
                    }
                    // Must come before the push, after which another thread may own the value.
                    --*value;
                    stack.Push(value);
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(held.load(), 0);
    std::set<int*> left;
    while (int* value = stack.Pop())
    {
        left.insert(value);
    }
    // Fewer than 64 addresses would mean that a value was lost.
    EXPECT_EQ(left.size(), static_cast<std::size_t>(Values));
}
