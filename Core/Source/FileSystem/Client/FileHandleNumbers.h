#pragma once

#include <cstdint>

// The next number of the process-wide handle counter, which starts at 1: every open and every
// create of every file system of the process takes one for its FileHandle. Thread-safe.
std::uint64_t NextFileHandleNumber();
