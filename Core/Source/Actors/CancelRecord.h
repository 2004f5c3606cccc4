#pragma once

#include <functional>

// The cancellation state of one running call; lives on the stack of the call's execution while
// it runs (parked or not), and the call's future points to it meanwhile.
struct CancelRecord
{
    bool cancelled = false;
    bool cancelStarted = false;         // the action runs at most once
    std::function<void()> cancelAction; // optional; installed by the running method
};
