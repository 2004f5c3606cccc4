#pragma once

#include <ctime>
#include <string>

// The current local time as "%Y-%m-%dT%H:%M:%S.%i%z": milliseconds, then the offset from UTC as
// "Z" when it is zero or as a sign with hours and minutes ("+05:30"); for telemetry time stamps.
// Follows changes of the TZ variable. Thread-safe.
std::string CurrentLocalTimeText();

// The same text for a given moment: seconds since the epoch and the milliseconds within them.
std::string LocalTimeText(std::time_t seconds, int milliseconds);
