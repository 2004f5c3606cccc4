#pragma once

#include <chrono>
#include <cstdint>

// Delays for retrying an operation: each delay doubles the one before up to a maximum, and a
// random part spreads retries of many clients apart. Not thread-safe; one user owns it.
class ExponentialBackOff
{
public:
    // REQUIRES: 0 < initial <= maximum. maximumAttempts 0 means no limit.
    // Throws AssertionFailedException "Delays must be positive." or "Initial delay must not
    // exceed max delay." otherwise.
    ExponentialBackOff(std::chrono::milliseconds initial, std::chrono::milliseconds maximum,
                       std::uint32_t maximumAttempts);

    // Returns the next delay in milliseconds: the first lies in [initial/2, initial), each later
    // one in [d/2, d) where d doubles up to the maximum. Once maximumAttempts delays have been
    // handed out, every further call returns the maximum exactly. A delay too short to leave
    // room for the random part (below 2 ms) is returned as it is.
    std::int64_t NextDelay();

private:
    std::uint32_t randomState;
    std::int64_t initialDelay;
    std::int64_t currentDelay;
    std::int64_t maximumDelay;
    std::uint32_t maximumAttempts;
    std::uint32_t attemptCount = 0;
    double multiplier = 2.0;
    double randomisationFactor = 0.5;
};
