#include "KeyStore/SnapshotManager/SnapshotSchedule.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/Utils/LocalTime.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <ctime>

namespace {

// By the ASCII table rather than the C library: inside a Python host the process locale is the
// user's, and some locales class further bytes as punctuation.
bool IsAsciiPunctuation(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x21 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) ||
           (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}

// A second count before the epoch is refused with the text "positive overflow", which callers
// and users have always seen for it, rather than the "negative overflow" a plain numeric_cast
// of a negative value to unsigned gives.
template <typename Signed>
std::uint64_t SecondsSinceEpoch(Signed seconds)
{
    if (seconds < 0)
    {
        throw boost::numeric::positive_overflow();
    }
    return static_cast<std::uint64_t>(seconds);
}

} // namespace

std::uint64_t SnapshotSchedule::StartTimeToSeconds(std::string_view start, bool local)
{
    std::string basic(start);
    basic.erase(std::remove_if(basic.begin(), basic.end(), IsAsciiPunctuation), basic.end());

    boost::posix_time::ptime moment;
    try
    {
        moment = boost::posix_time::from_iso_string(basic);
    }
    catch (const boost::bad_lexical_cast&)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid 'start' format!"));
    }
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const std::uint64_t seconds = SecondsSinceEpoch((moment - epoch).total_seconds());

    const auto utc = static_cast<time_t>(seconds);
    std::tm fields{};
    if (gmtime_r(&utc, &fields) == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid 'start' format!"));
    }
    if (!local)
    {
        return seconds;
    }
    // A wall-clock time before the epoch in a zone east of UTC, or one mktime cannot place,
    // comes back negative and is refused like any time before the epoch.
    return SecondsSinceEpoch(UtcFieldsAsLocalTime(utc));
}

Tuple MakeScheduleKey(const boost::uuids::uuid& id)
{
    return MakeTuple(SnapshotKeySpace::Space, SnapshotKeySpace::ScheduleKind, id);
}

Tuple MakeScheduleValue(const SnapshotSchedule& schedule)
{
    const Tuple counts = MakeTuple(schedule.interval.months, schedule.interval.minutes);
    return MakeTuple(schedule.label, schedule.start, ConstTuple(counts), schedule.retention);
}

SnapshotSchedule ParseSchedule(const ConstTuple& value)
{
    SnapshotSchedule schedule;
    schedule.label = value.Get(0).TextAsString();
    schedule.start = value.Get(1).ScalarAsUint64();
    const ConstTuple counts(value.Get(2).AsMemRange());
    schedule.interval = SnapshotScheduleInterval::FromMonthsAndMinutes(
        static_cast<std::uint32_t>(counts.Get(0).ScalarAsUint64()),
        static_cast<std::uint32_t>(counts.Get(1).ScalarAsUint64()));
    schedule.retention = static_cast<std::uint32_t>(value.Get(3).ScalarAsUint64());
    return schedule;
}

TupleRange MakeSchedulesRange()
{
    return TupleRange(
        MakeTuple(SnapshotKeySpace::Space, SnapshotKeySpace::ScheduleKind, TupleElement::Min()),
        MakeTuple(SnapshotKeySpace::Space, SnapshotKeySpace::ScheduleKind, TupleElement::Max()));
}
