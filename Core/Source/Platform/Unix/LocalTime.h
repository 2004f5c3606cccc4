#pragma once

#include <string>

// The current local time as "%Y-%m-%dT%H:%M:%S.%i%z": milliseconds, then the offset from UTC as
// "Z" or a sign with hours and minutes ("+01:00"); for telemetry time stamps. Thread-safe.
std::string CurrentLocalTimeText();
