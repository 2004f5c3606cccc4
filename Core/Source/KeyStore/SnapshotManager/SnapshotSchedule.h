#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/SnapshotManager/SnapshotScheduleInterval.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// A named, periodic request for snapshots of the filespace. The client stores, lists and deletes
// schedules; it never runs them, and carries `start` and `retention` unchanged. A plain value.
struct SnapshotSchedule
{
    std::string label;
    // Time of the first run, whole seconds since 1970-01-01T00:00:00 UTC.
    std::uint64_t start = 0;
    SnapshotScheduleInterval interval;
    // Opaque to the client; never 0 once validated.
    std::uint32_t retention = 0;

    // Seconds since the epoch of an ISO 8601 date and time ("2024-05-01T13:30:00" or
    // "20240501T133000"), read as local wall-clock time of the process's time zone when `local`
    // is set and as UTC otherwise. Every ASCII punctuation character is dropped first, so a
    // fraction of a second and a zone designator or offset are accepted and not interpreted.
    // Throws InvalidArgumentException "Invalid 'start' format!" when a date or time field is not
    // a number; the date library's own errors for a year, month or day out of range and for a
    // text without a time part; boost::numeric::bad_numeric_cast for a time before the epoch.
    static std::uint64_t StartTimeToSeconds(std::string_view start, bool local);

    friend bool operator==(const SnapshotSchedule&, const SnapshotSchedule&) = default;
};

// The stored form: key (5, 3, UUID), the UUID drawn when the schedule is made and meaning nothing
// else; value (label, uint64 start, (uint32 months, uint32 minutes), uint32 retention). The
// interval's type is not stored but derived from the counts when read.
Tuple MakeScheduleKey(const boost::uuids::uuid& id);
Tuple MakeScheduleValue(const SnapshotSchedule& schedule);

// The schedule of a stored value. Throws the tuple reader's errors (std::out_of_range,
// std::runtime_error) for a value without the four elements of the stored form.
SnapshotSchedule ParseSchedule(const ConstTuple& value);

// (5, 3, __min__) to (5, 3, __max__): every schedule and nothing else.
TupleRange MakeSchedulesRange();
