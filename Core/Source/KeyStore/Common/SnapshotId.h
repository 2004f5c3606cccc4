#pragma once

#include <cstdint>
#include <string>

// The snapshot id written in a request: plain decimal digits, at most 4294967295. A sign is
// refused, so "-1" never turns into the 32-bit "no snapshot" value. Throws
// InvalidArgumentException "Snapshot ID '<text>' is invalid, expected a positive integer" for
// anything else. Thread-safe.
std::uint32_t ParseSnapshotId(const std::string& text);
