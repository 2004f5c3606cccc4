#include "Common/Utils/ExponentialBackoff.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>
#include <random>

namespace {

// The parameters of std::minstd_rand.
constexpr std::uint64_t GeneratorMultiplier = 48271;
constexpr std::uint64_t GeneratorModulus = 2147483647;

std::uint32_t SeedFromRandomDevice()
{
    std::random_device device("/dev/urandom");
    const std::uint32_t seed = static_cast<std::uint32_t>(device() % GeneratorModulus);
    return seed == 0 ? 1 : seed;
}

} // namespace

ExponentialBackOff::ExponentialBackOff(std::chrono::milliseconds initial,
                                       std::chrono::milliseconds maximum,
                                       std::uint32_t maximumAttempts)
    : randomState(SeedFromRandomDevice())
    , initialDelay(initial.count())
    , currentDelay(initial.count())
    , maximumDelay(maximum.count())
    , maximumAttempts(maximumAttempts)
{
    if (initialDelay <= 0 || maximumDelay <= 0)
    {
        THROW_EXCEPTION(AssertionFailedException("Delays must be positive."));
    }
    if (maximumDelay < initialDelay)
    {
        THROW_EXCEPTION(AssertionFailedException("Initial delay must not exceed max delay."));
    }
}

std::int64_t ExponentialBackOff::NextDelay()
{
    if (maximumAttempts != 0 && attemptCount >= maximumAttempts)
    {
        ++attemptCount;
        return maximumDelay;
    }

    const double base = attemptCount == 0 ? static_cast<double>(initialDelay) * 0.5
                                          : static_cast<double>(currentDelay);
    const double delay = std::min(static_cast<double>(maximumDelay), multiplier * base);
    currentDelay = static_cast<std::int64_t>(delay);

    randomState = static_cast<std::uint32_t>(randomState * GeneratorMultiplier % GeneratorModulus);
    const auto half = static_cast<std::int64_t>(delay * randomisationFactor);
    ++attemptCount;
    if (half == 0)
    {
        return currentDelay;
    }
    return half + static_cast<std::int64_t>(randomState) % half;
}
