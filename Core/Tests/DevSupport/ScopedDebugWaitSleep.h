#pragma once

// Test support: while it lives, the wait actions ("Wait3", "Wait15") sleep `sleep` in place of
// their seconds, so a test can arm them without waiting that long.

#include "DevSupport/DebugActions.h"

#include <chrono>
#include <thread>

class ScopedDebugWaitSleep
{
public:
    explicit ScopedDebugWaitSleep(std::chrono::milliseconds sleep)
        : previous(SetDebugWaitSleep(
              [sleep](std::chrono::seconds) { std::this_thread::sleep_for(sleep); }))
    {}

    ~ScopedDebugWaitSleep() { SetDebugWaitSleep(previous); }

    ScopedDebugWaitSleep(const ScopedDebugWaitSleep&) = delete;
    ScopedDebugWaitSleep& operator=(const ScopedDebugWaitSleep&) = delete;

private:
    DebugWaitSleep previous;
};
