#pragma once

// Test support: polls a condition that another thread makes true, every 5 ms for at most 5
// seconds; returns whether it held in time.
//
//     ASSERT_TRUE(Eventually([&] { return accepted.size() == 2; }));

#include <chrono>
#include <functional>
#include <thread>

inline bool Eventually(const std::function<bool()>& predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
