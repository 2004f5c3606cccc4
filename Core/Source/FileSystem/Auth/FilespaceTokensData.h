#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <chrono>
#include <cstdint>

namespace Auth {

// A filespace token pair with the lifetimes the web service gave them, and the moment the reply
// arrived on both clocks, so that the lifetimes can be counted from then on either clock.
struct FilespaceTokensData
{
    SecureString accessToken;
    // Seconds.
    std::uint64_t accessTokenTtl = 0;
    SecureString refreshToken;
    // Seconds.
    std::uint64_t refreshTokenTtl = 0;
    std::chrono::steady_clock::time_point receivedSteadyTime{};
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>
        receivedSystemTime{};
};

} // namespace Auth
