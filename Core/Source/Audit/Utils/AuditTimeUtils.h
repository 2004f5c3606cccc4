#pragma once

// The audit trail's conventions for time and paths. An audit timestamp counts microseconds since
// the Unix epoch; every calendar part of it (the year and month folders, the log file names, a
// month change) is taken in UTC from its whole seconds. Entry paths in records are rooted.
//
// Stateless; every function runs on any thread.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// The audit timestamp of a hub-clock reading (microseconds since the epoch): the same value.
std::uint64_t ToAuditTimestamp(std::uint64_t hubTime);

// The UTC calendar year of the timestamp.
int GetUtcYear(std::uint64_t timestamp);

// The UTC calendar month of the timestamp, 1 to 12.
int GetUtcMonth(std::uint64_t timestamp);

// Whole seconds since the epoch (rounded down).
std::uint64_t ToUnixSeconds(std::uint64_t timestamp);

// The decimal text, with a "0" in front below 10: 7 gives "07", 123 gives "123".
std::string TwoDigitText(unsigned number);

// The timestamp of 00:00:00 UTC on the date. Throws the date library's exception for a date that
// does not exist or lies outside the years 1400 to 9999 ("Month number is out of range 1..12",
// "Day of month is not valid for year", ...), and InvalidArgumentException "Date before the Unix
// epoch: " followed by the date for one before 1970-01-01, which no timestamp can hold.
std::uint64_t DateToTimestamp(int year, int month, int day);

// True when the two timestamps fall in different UTC calendar months (year or month differ).
bool IsDifferentMonth(std::uint64_t first, std::uint64_t second);

// The path itself when it begins with the root directory, else "/" joined with it ("" gives
// "/").
boost::filesystem::path ToRootedPath(const boost::filesystem::path& path);

// True when the path's first element after its root directory is `name`, compared without
// regard to letter case as the audit directory's guard compares it: the directory itself and
// everything below it, rooted or not. False for the root, an empty path, an empty name, and a
// path that holds the name only further down.
bool IsInsideTopDir(const boost::filesystem::path& path, std::string_view name);
