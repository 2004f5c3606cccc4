/*
 * Checks a dispatcher of periodic timers whose callbacks run inside Advance, on the calling
 * thread, according to the time its provider reports. The fixture supplies a provider that stands
 * still until a test moves it, which makes each firing exact. The tests follow the time owed to a
 * timer through catch-up, reset, removal, shutdown and exceptions, and also check how handles are
 * given out and reused.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/TimerDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test moves it.
class ManualTimeProvider : public TimeProvider
{
public:
    std::chrono::steady_clock::time_point Now() override { return now; }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

class TimerDispatcherTest : public ::testing::Test
{
protected:
    TimerDispatcherTest()
    {
        auto provider = std::make_unique<ManualTimeProvider>();
        // The plain pointer is taken before ownership moves to the dispatcher. It is usable only
        // as long as the dispatcher keeps the provider.
        clock = provider.get();
        dispatcher = std::make_unique<TimerDispatcher>("TimerDispatcherTest", std::move(provider));
    }

    // The clock moves first, since Advance works from the time it then reads. If Advance throws,
    // the clock stays moved, and a test can call Advance again to see what is still owed.
    void AdvanceBy(std::chrono::steady_clock::duration elapsed)
    {
        clock->now += elapsed;
        dispatcher->Advance();
    }

    ManualTimeProvider* clock = nullptr;
    std::unique_ptr<TimerDispatcher> dispatcher;
};

// Sets a flag when destroyed, to see when a timer's callback object dies.
struct DeathFlag
{
    explicit DeathFlag(bool* flag)
        : flag(flag)
    {}
    ~DeathFlag() { *flag = true; }
    bool* flag;
};

} // namespace

TEST_F(TimerDispatcherTest, FiresOncePerElapsedPeriodAndKeepsItsPhase)
{
    int fired = 0;
    dispatcher->RegisterTimer([&] { ++fired; }, 100ms);
    AdvanceBy(99ms);
    EXPECT_EQ(fired, 0);
    AdvanceBy(251ms); // 350 ms in all
    // 350 ms hold three full periods; the remaining 50 ms count towards the fourth.
    EXPECT_EQ(fired, 3);
    AdvanceBy(49ms);
    EXPECT_EQ(fired, 3);
    AdvanceBy(1ms); // due 50 ms after the catch-up, not 100 ms after it
    EXPECT_EQ(fired, 4);
    AdvanceBy(1000ms);
    EXPECT_EQ(fired, 14);
}

TEST_F(TimerDispatcherTest, RunsDueTimersInHandleOrderWithTheirOwnIntervals)
{
    std::vector<int> order;
    std::vector<std::chrono::milliseconds> intervals = {30ms, 10ms, 20ms};
    std::size_t next = 0;
    const auto first = dispatcher->RegisterTimer([&] { order.push_back(0); }, 50ms);
    // Here the period comes from a function that is asked again for every period, so successive
    // periods may differ.
    const auto second = dispatcher->RegisterTimer([&] { order.push_back(1); },
                                                  [&] { return intervals[next++ % 3]; });
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    // Second timer periods: 30, 10, 20, 30, 10 -> due at 30, 40, 60, 90, 100.
    AdvanceBy(60ms);
    // The order goes by handle, not by due time: timer 1 was due at 30 and 40 ms, before timer 0
    // at 50 ms, yet timer 0 runs first. Each timer catches up completely before the next one runs.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 1, 1}));
    order.clear();
    AdvanceBy(40ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 1}));
}

TEST_F(TimerDispatcherTest, RemovedHandlesAreReportedAndReused)
{
    int fired = 0;
    const auto a = dispatcher->RegisterTimer([&] { ++fired; }, 10ms);
    // Adds 100 instead of 1, so that the sum tells which of the two callbacks ran.
    const auto b = dispatcher->RegisterTimer([&] { fired += 100; }, 10ms);
    EXPECT_TRUE(dispatcher->RemoveTimer(a));
    EXPECT_FALSE(dispatcher->RemoveTimer(a));
    EXPECT_FALSE(dispatcher->RemoveTimer(77));
    EXPECT_FALSE(dispatcher->ResetTimer(a));
    AdvanceBy(10ms);
    EXPECT_EQ(fired, 100);
    // The freed handle is given out again before a new one; with no free handle left, the next is
    // one past the highest, b + 1.
    EXPECT_EQ(dispatcher->RegisterTimer([] {}, 10ms), a);
    EXPECT_EQ(dispatcher->RegisterTimer([] {}, 10ms), b + 1);
}

TEST_F(TimerDispatcherTest, ResetStartsThePeriodAfresh)
{
    int fired = 0;
    const auto handle = dispatcher->RegisterTimer([&] { ++fired; }, 100ms);
    AdvanceBy(80ms);
    // The 80 ms already passed are dropped, so the timer fires at 180 ms, not at 100.
    EXPECT_TRUE(dispatcher->ResetTimer(handle));
    AdvanceBy(80ms);
    EXPECT_EQ(fired, 0);
    AdvanceBy(20ms);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerDispatcherTest, CallbackMayRemoveItsOwnTimer)
{
    bool callbackDestroyed = false;
    // Starts as true, so the check below also fails if the callback never runs.
    bool destroyedDuringCallback = true;
    int otherFired = 0;
    TimerDispatcher::Handle self = 0;
    auto flag = std::make_shared<DeathFlag>(&callbackDestroyed);
    // The handle is known only once registration returns, so the callback captures self by
    // reference and reads it when it fires.
    self = dispatcher->RegisterTimer(
        [&, flag] {
            EXPECT_TRUE(dispatcher->RemoveTimer(self));
            // The running callback, and what it captured, must outlive the removal.
            destroyedDuringCallback = callbackDestroyed;
        },
        10ms);
    // Drops the test's own reference; from here the flag object lives only as long as the callback
    // that captured it.
    flag.reset();
    dispatcher->RegisterTimer([&] { ++otherFired; }, 10ms);
    // Five periods are due for both timers. The first gives up its other four by removing itself:
    // a second run would find no timer to remove and fail the expectation inside the callback.
    AdvanceBy(55ms);
    EXPECT_FALSE(destroyedDuringCallback);
    EXPECT_TRUE(callbackDestroyed);
    EXPECT_EQ(otherFired, 5);
    EXPECT_FALSE(dispatcher->RemoveTimer(self));
}

TEST_F(TimerDispatcherTest, TimersRegisteredByACallbackStartWithTheirFullDelay)
{
    int late = 0;
    int reused = 0;
    // Holds handle 0, below the timer that will be running, so that the callback can register one
    // timer before itself and one after itself.
    const auto spare = dispatcher->RegisterTimer([] {}, 1000ms);
    bool registered = false;
    dispatcher->RegisterTimer(
        [&] {
            if (!registered)
            {
                registered = true;
                dispatcher->RemoveTimer(spare);
                // Reuses the freed slot 0, then takes a new slot.
                EXPECT_EQ(dispatcher->RegisterTimer([&] { ++reused; }, 30ms), spare);
                dispatcher->RegisterTimer([&] { ++late; }, 30ms);
            }
        },
        10ms);
    // The registering timer runs ten times here, but the two new timers are charged none of these
    // 100 ms. Their 30 ms begin with the next advance.
    AdvanceBy(100ms);
    EXPECT_EQ(reused, 0);
    EXPECT_EQ(late, 0);
    AdvanceBy(30ms);
    EXPECT_EQ(reused, 1);
    EXPECT_EQ(late, 1);
}

TEST_F(TimerDispatcherTest, ShutdownFromACallbackEndsAdvance)
{
    int first = 0;
    int second = 0;
    dispatcher->RegisterTimer(
        [&] {
            ++first;
            // Every run stops the dispatcher again, so each further Advance needs a Start before
            // it and runs this callback once.
            dispatcher->Shutdown();
        },
        10ms);
    dispatcher->RegisterTimer([&] { ++second; }, 10ms);
    AdvanceBy(50ms);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // A stopped dispatcher refuses to advance, but keeps its timers and the time they are owed.
    EXPECT_THROW(dispatcher->Advance(), InvalidStateException);

    dispatcher->Start();
    dispatcher->Advance();
    // The first timer still owes 4 periods; the second all 5.
    EXPECT_EQ(first, 2);
    dispatcher->Start();
    dispatcher->Advance();
    EXPECT_EQ(first, 3);
}

TEST_F(TimerDispatcherTest, RefusesNonPositiveIntervals)
{
    EXPECT_THROW(dispatcher->RegisterTimer([] {}, 0ms), InvalidArgumentException);
    EXPECT_THROW(dispatcher->RegisterTimer([] {}, -5ms), InvalidArgumentException);
    // Nothing was registered: the first handle is still free.
    EXPECT_EQ(dispatcher->RegisterTimer([] {}, 1000ms), 0u);

    // A function's result can turn bad after registration, so it is checked whenever it is asked:
    // on reset and while advancing.
    std::chrono::milliseconds interval = 10ms;
    int fired = 0;
    const auto handle = dispatcher->RegisterTimer([&] { ++fired; }, [&] { return interval; });
    interval = 0ms;
    EXPECT_THROW(dispatcher->ResetTimer(handle), InvalidArgumentException);
    // Without the check this Advance would run the callback forever.
    EXPECT_THROW(AdvanceBy(10ms), InvalidArgumentException);
    EXPECT_EQ(fired, 0);
    interval = 10ms;
    // The clock has not moved since the refusal. The 10 ms are still owed and fire the timer once
    // the interval is valid again.
    dispatcher->Advance();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerDispatcherTest, ExceptionFromACallbackKeepsTheTimeCharged)
{
    int calls = 0;
    dispatcher->RegisterTimer(
        [&] {
            if (++calls == 1)
            {
                throw std::runtime_error("callback failed");
            }
        },
        100ms);
    // The period is taken off before the callback's exception leaves Advance: of 250 ms, 150
    // remain, which is one more call and 50 ms over.
    EXPECT_THROW(AdvanceBy(250ms), std::runtime_error);
    EXPECT_EQ(calls, 1);
    // The second missed period is still owed; then 50 ms remain.
    dispatcher->Advance();
    EXPECT_EQ(calls, 2);
    AdvanceBy(49ms);
    EXPECT_EQ(calls, 2);
    AdvanceBy(1ms);
    EXPECT_EQ(calls, 3);
}
