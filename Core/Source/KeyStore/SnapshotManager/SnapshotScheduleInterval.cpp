#include "KeyStore/SnapshotManager/SnapshotScheduleInterval.h"

#include "Common/BasicTypes/ExecuteGuarded.h"

#include <boost/lexical_cast.hpp>

#include <array>
#include <limits>

namespace {

using IntervalType = SnapshotScheduleInterval::Type;

// One unit: its type, its text suffix, and how many minutes or months one count of it stands for
// (exactly one of the two is non-zero).
struct IntervalUnit
{
    IntervalType type;
    std::string_view suffix;
    std::uint32_t monthsPerCount;
    std::uint32_t minutesPerCount;
};

// Ordered from the largest unit down within each kind, so that the first unit that divides a
// stored count evenly is the one it is listed in.
constexpr std::array<IntervalUnit, 6> intervalUnits = {{
    {IntervalType::Years, "y", 12, 0},
    {IntervalType::Months, "mo", 1, 0},
    {IntervalType::Weeks, "w", 0, 10080},
    {IntervalType::Days, "d", 0, 1440},
    {IntervalType::Hours, "h", 0, 60},
    {IntervalType::Minutes, "m", 0, 1},
}};

const IntervalUnit* FindIntervalUnit(IntervalType type)
{
    for (const IntervalUnit& unit : intervalUnits)
    {
        if (unit.type == type)
        {
            return &unit;
        }
    }
    return nullptr;
}

// The unit that the text's last one or two characters name, or Undefined.
IntervalType IntervalTypeOfSuffix(std::string_view text)
{
    if (text.empty())
    {
        return IntervalType::Undefined;
    }
    switch (text.back())
    {
    case 'm':
        return IntervalType::Minutes;
    case 'h':
        return IntervalType::Hours;
    case 'd':
        return IntervalType::Days;
    case 'w':
        return IntervalType::Weeks;
    case 'y':
        return IntervalType::Years;
    case 'o':
        return text.size() >= 2 && text[text.size() - 2] == 'm' ? IntervalType::Months
                                                                : IntervalType::Undefined;
    default:
        return IntervalType::Undefined;
    }
}

} // namespace

SnapshotScheduleInterval SnapshotScheduleInterval::FromString(std::string_view text)
{
    const IntervalType type = IntervalTypeOfSuffix(text);
    const std::uint32_t count = GetIntervalCount(text, type);
    if (count == 0)
    {
        return {};
    }
    const IntervalUnit& unit = *FindIntervalUnit(type);
    // Products are taken in 64 bits: a count whose minutes or months pass 32 bits would otherwise
    // wrap into a short, wrong period.
    const std::uint64_t months = std::uint64_t{count} * unit.monthsPerCount;
    const std::uint64_t minutes = std::uint64_t{count} * unit.minutesPerCount;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    if (months > largest || minutes > largest)
    {
        return {};
    }
    return {type, static_cast<std::uint32_t>(months), static_cast<std::uint32_t>(minutes)};
}

std::uint32_t SnapshotScheduleInterval::GetIntervalCount(std::string_view text, Type type)
{
    const IntervalUnit* unit = FindIntervalUnit(type);
    if (unit == nullptr || text.size() < unit->suffix.size())
    {
        return 0;
    }
    const std::string countText(text.substr(0, text.size() - unit->suffix.size()));
    const std::int32_t count =
        ExecuteSafe([&countText] { return boost::lexical_cast<std::int32_t>(countText); });
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

SnapshotScheduleInterval SnapshotScheduleInterval::FromMonthsAndMinutes(std::uint32_t months,
                                                                        std::uint32_t minutes)
{
    if ((months == 0) == (minutes == 0))
    {
        return {};
    }
    for (const IntervalUnit& unit : intervalUnits)
    {
        const std::uint32_t perCount = months != 0 ? unit.monthsPerCount : unit.minutesPerCount;
        const std::uint32_t count = months != 0 ? months : minutes;
        if (perCount != 0 && count % perCount == 0)
        {
            return {unit.type, months, minutes};
        }
    }
    return {}; // not reached: one count per unit divides every count
}

std::string SnapshotScheduleInterval::ToString(const SnapshotScheduleInterval& interval)
{
    const IntervalUnit* unit = FindIntervalUnit(interval.type);
    if (unit == nullptr)
    {
        return {};
    }
    const std::uint32_t count = unit->monthsPerCount != 0
                                    ? interval.months / unit->monthsPerCount
                                    : interval.minutes / unit->minutesPerCount;
    // Written unsigned: a stored count above the signed 32-bit range must not print negative.
    return std::to_string(count) + std::string(unit->suffix);
}
