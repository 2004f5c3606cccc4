#include "Common/Utils/HashUtils.h"

#include <algorithm>
#include <cmath>

namespace {

std::uint64_t Mix(std::uint64_t seed, std::uint64_t value)
{
    constexpr std::uint64_t Multiplier = 0xe9846af9b1a615dULL;
    std::uint64_t x = seed + 0x9e3779b9ULL + value;
    x ^= x >> 32;
    x *= Multiplier;
    x ^= x >> 32;
    x *= Multiplier;
    x ^= x >> 28;
    return x;
}

} // namespace

void HashCombine(std::uint64_t& seed, std::uint32_t value)
{
    seed = Mix(seed, value);
}

void HashCombine64(std::uint64_t& seed, std::uint64_t value)
{
    seed = Mix(seed, value);
}

bool DefinitelyGreaterThan(double a, double b, double tolerance)
{
    return (a - b) > std::max(std::fabs(a), std::fabs(b)) * tolerance;
}
