#pragma once

// Test support: while it lives, the wait actions ("Wait3", "Wait15") sleep `sleep` in place of
// their seconds, so a test can arm them without waiting that long, or run `sleep` in their place,
// so a test can hold a thread at a debug point until it lets it go.

#include "DevSupport/DebugActions.h"

#include <chrono>
#include <thread>
#include <utility>

class ScopedDebugWaitSleep
{
public:
    explicit ScopedDebugWaitSleep(std::chrono::milliseconds sleep)
        : previous(SetDebugWaitSleep(
              [sleep](std::chrono::seconds) { std::this_thread::sleep_for(sleep); }))
    {}

    explicit ScopedDebugWaitSleep(DebugWaitSleep sleep)
        : previous(SetDebugWaitSleep(std::move(sleep)))
    {}

    ~ScopedDebugWaitSleep() { SetDebugWaitSleep(previous); }

    ScopedDebugWaitSleep(const ScopedDebugWaitSleep&) = delete;
    ScopedDebugWaitSleep& operator=(const ScopedDebugWaitSleep&) = delete;

private:
    DebugWaitSleep previous;
};
