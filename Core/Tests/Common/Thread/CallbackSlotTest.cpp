#include "Common/Thread/CallbackSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CallbackSlotTestLocal {
namespace {

TEST(CallbackSlotTest, FiresTheCurrentFunctionAndNothingWhenEmpty)
{
    CallbackSlot<void(int, std::unique_ptr<int>&)> slot;
    std::unique_ptr<int> value = std::make_unique<int>(5);
    slot(1, value); // empty: nothing happens
    EXPECT_FALSE(slot.IsSet());
    int seen = 0;
    slot.Set([&](int add, std::unique_ptr<int>& taken) { seen = *std::move(taken) + add; });
    slot(2, value);
    EXPECT_EQ(seen, 7);
    // A copy shares the function; clearing one leaves the other.
    CallbackSlot<void(int, std::unique_ptr<int>&)> copy = slot;
    slot.Clear();
    value = std::make_unique<int>(1);
    slot(10, value);
    EXPECT_EQ(seen, 7);
    copy(10, value);
    EXPECT_EQ(seen, 11);
    slot.Set({});
    EXPECT_FALSE(slot.IsSet());
}

// A running call keeps its function (and what it captured) alive while the slot is cleared, also
// from inside the call.
TEST(CallbackSlotTest, ClearingDuringACallKeepsTheRunningFunction)
{
    CallbackSlot<void()> slot;
    auto captured = std::make_shared<std::string>("alive");
    std::weak_ptr<std::string> watch = captured;
    std::string seen;
    slot.Set([&slot, captured = std::move(captured), &seen] {
        slot.Clear();
        seen = *captured;
    });
    slot();
    EXPECT_EQ(seen, "alive");
    EXPECT_TRUE(watch.expired());
    slot();
}

TEST(CallbackSlotTest, ReplacedWhileOtherThreadsFire)
{
    CallbackSlot<void(std::atomic<int>&)> slot;
    slot.Set([](std::atomic<int>& calls) { ++calls; });
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread firer([&] {
        while (!stop)
        {
            slot(calls);
        }
    });
    while (calls < 2000)
    {
        slot.Set([](std::atomic<int>& counted) { ++counted; });
    }
    stop = true;
    firer.join();
    EXPECT_GE(calls.load(), 2000);
}

} // namespace
} // namespace CallbackSlotTestLocal
