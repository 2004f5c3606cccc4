#pragma once

#include "Common/FileSystem/BoostPathDeclaration.h"

#include <cstdint>
#include <string>
#include <vector>

// Whether dir is a directory in which this process can create entries: creates and removes a
// probe directory in it. Never throws; leaves nothing behind.
bool IsWritableDirectory(const boost::filesystem::path& dir);

// Removes path (a file or an empty directory), trying maximumAttempts + 1 times in all with
// delayMilliseconds between tries; each failure is logged at warning level on the default
// logger. Returns true once a try succeeds (also when nothing was there), false when every try
// failed. Never throws; blocks the calling thread while it waits.
bool RemoveWithRetries(const boost::filesystem::path& path, std::uint32_t maximumAttempts,
                       std::uint64_t delayMilliseconds);

// The same for path and everything below it.
bool RemoveAllWithRetries(const boost::filesystem::path& path, std::uint32_t maximumAttempts,
                          std::uint64_t delayMilliseconds);

// The elements of the path text, in order, as boost::filesystem iterates them.
std::vector<std::string> SplitPathElements(const std::string& text);
