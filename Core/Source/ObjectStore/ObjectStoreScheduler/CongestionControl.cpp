/*
 * Tracks how many requests of one kind may run at once, as a fractional window that a replaceable
 * strategy moves after each outcome. CongestionControl owns the bounds and the current window and
 * hands both to its strategy, which returns the new value and keeps no window of its own. Readers
 * get only the whole part, so several small increases can pass before the visible limit changes.
 */
#include "ObjectStore/ObjectStoreScheduler/CongestionControl.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <cmath>

double NoCongestionControl::GetInitialWindow(std::uint32_t, std::uint32_t maxRequests)
{
    return maxRequests;
}

double NoCongestionControl::IncreaseWindow(std::uint32_t, double window)
{
    return window;
}

double NoCongestionControl::DecreaseWindow(std::uint32_t, double window)
{
    return window;
}

AIMDStrategy::AIMDStrategy(double increaseAddend, double decreaseFactor)
    : increaseAddend(increaseAddend)
    , decreaseFactor(decreaseFactor)
{}

void AIMDStrategy::CheckValues(double increaseAddend, double decreaseFactor)
{
    // The negated comparison also refuses NaN, since every ordered comparison with NaN is false;
    // isfinite adds infinity to what is refused.
    if (!std::isfinite(increaseAddend) || !(increaseAddend > 0))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Congestion window increase addend must be above 0."),
            increaseAddend);
    }
    if (!std::isfinite(decreaseFactor) || !(decreaseFactor > 1))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Congestion window decrease factor must be above 1."),
            decreaseFactor);
    }
}

double AIMDStrategy::GetInitialWindow(std::uint32_t, std::uint32_t maxRequests)
{
    // Integer division rounds down, so 64 gives 32 and 5 gives 2; a maximum of 1 is returned as it
    // is, because halving it would start the window at 0.
    return maxRequests >= 2 ? maxRequests / 2 : maxRequests;
}

double AIMDStrategy::IncreaseWindow(std::uint32_t maxRequests, double window)
{
    // With an addend of 0.1, a window of 32 needs about ten successes before its whole part reads
    // 33.
    return std::min(window + increaseAddend, static_cast<double>(maxRequests));
}

double AIMDStrategy::DecreaseWindow(std::uint32_t minRequests, double window)
{
    // With a factor of 2 and a minimum of 1, a window of 1.5 would fall to 0.75 and is held at 1.
    return std::max(window / decreaseFactor, static_cast<double>(minRequests));
}

// The window is computed through the strategy parameter before that pointer is moved into the
// member, which works because window is declared ahead of strategy in the class; the other order
// would dereference an emptied pointer. The strategy must not be null.
CongestionControl::CongestionControl(std::uint32_t minRequests, std::uint32_t maxRequests,
                                     std::unique_ptr<CongestionControlStrategy> strategy)
    : minRequests(minRequests)
    , maxRequests(maxRequests)
    , window(strategy->GetInitialWindow(minRequests, maxRequests))
    , strategy(std::move(strategy))
{}

void CongestionControl::Increase()
{
    window = strategy->IncreaseWindow(maxRequests, window);
}

void CongestionControl::Decrease()
{
    window = strategy->DecreaseWindow(minRequests, window);
}

void CongestionControl::SetStrategy(std::unique_ptr<CongestionControlStrategy> newStrategy)
{
    strategy = std::move(newStrategy);
}

void CongestionControl::SetMaxRequests(std::uint32_t newMaxRequests)
{
    if (newMaxRequests < minRequests)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Max requests cannot be smaller than min requests."),
            minRequests, maxRequests);
    }
    maxRequests = newMaxRequests;
    window = std::min(window, static_cast<double>(newMaxRequests));
}

std::uint32_t CongestionControl::GetWindow() const
{
    return boost::numeric_cast<std::uint32_t>(window);
}
