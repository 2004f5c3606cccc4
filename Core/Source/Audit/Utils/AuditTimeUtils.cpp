#include "Audit/Utils/AuditTimeUtils.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/FsUtils.h"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <ctime>

namespace AuditTimeUtilsLocal {

constexpr std::uint64_t MicrosecondsPerSecond = 1'000'000;

std::tm BreakDownUtc(std::uint64_t timestamp)
{
    const auto seconds = static_cast<std::time_t>(ToUnixSeconds(timestamp));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

// The date library takes 16-bit parts: a value outside them would wrap into a valid one (year
// 67560 into 2024), so it is passed as 0, which the library refuses with its own text.
unsigned short ToDatePart(int value)
{
    return value >= 0 && value <= 0xFFFF ? static_cast<unsigned short>(value) : 0;
}

} // namespace AuditTimeUtilsLocal

std::uint64_t ToAuditTimestamp(std::uint64_t hubTime)
{
    return hubTime;
}

int GetUtcYear(std::uint64_t timestamp)
{
    return AuditTimeUtilsLocal::BreakDownUtc(timestamp).tm_year + 1900;
}

int GetUtcMonth(std::uint64_t timestamp)
{
    return AuditTimeUtilsLocal::BreakDownUtc(timestamp).tm_mon + 1;
}

std::uint64_t ToUnixSeconds(std::uint64_t timestamp)
{
    return timestamp / AuditTimeUtilsLocal::MicrosecondsPerSecond;
}

std::string TwoDigitText(unsigned number)
{
    std::string text = std::to_string(number);
    if (number < 10)
    {
        text.insert(text.begin(), '0');
    }
    return text;
}

std::uint64_t DateToTimestamp(int year, int month, int day)
{
    using AuditTimeUtilsLocal::ToDatePart;
    const boost::gregorian::date date(ToDatePart(year), ToDatePart(month), ToDatePart(day));
    const boost::gregorian::date epoch(1970, 1, 1);
    // An unsigned timestamp cannot hold an earlier day: it would wrap to a time far in the future
    // and sort the folder of a year before 1970 after every real one.
    if (date < epoch)
    {
        THROW_EXCEPTION(InvalidArgumentException("Date before the Unix epoch: " +
                                                 boost::gregorian::to_iso_extended_string(date)));
    }
    const auto days = static_cast<std::uint64_t>((date - epoch).days());
    return days * 86'400 * AuditTimeUtilsLocal::MicrosecondsPerSecond;
}

bool IsDifferentMonth(std::uint64_t first, std::uint64_t second)
{
    const std::tm a = AuditTimeUtilsLocal::BreakDownUtc(first);
    const std::tm b = AuditTimeUtilsLocal::BreakDownUtc(second);
    return a.tm_year != b.tm_year || a.tm_mon != b.tm_mon;
}

boost::filesystem::path ToRootedPath(const boost::filesystem::path& path)
{
    if (path.has_root_directory())
    {
        return path;
    }
    return boost::filesystem::path("/") / path;
}

bool IsInsideTopDir(const boost::filesystem::path& path, std::string_view name)
{
    if (name.empty())
    {
        return false;
    }
    return FsUtils::IsSubPath(boost::filesystem::path(std::string(name)),
                              FsUtils::NormalizePath(path));
}
