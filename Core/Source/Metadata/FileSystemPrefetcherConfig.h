#pragma once

#include <cstdint>

namespace Poco::Util {
class AbstractConfiguration;
} // namespace Poco::Util

// How far the metadata cache reaches ahead for the file system: the bounds of one recursive
// directory request to the hub and the number of sibling listings one directory read may fetch.
struct FileSystemPrefetcherConfig
{
    std::uint32_t maxDirs = 100;
    std::uint32_t maxNodes = 1000;
    std::uint32_t maxSiblings = 100;

    // Throws InvalidConfigException "Invalid configuration." when a request could list no
    // directory or no record, or when one read could ask for more sibling listings than a
    // request lists directories.
    void Validate() const;
};

// The bounds of one recursive directory request.
struct FileSystemRequestLimits
{
    std::uint32_t maxDirs = 100;
    std::uint32_t maxNodes = 1000;
};

// The configuration under "prefetcher.request.maxDirs", "prefetcher.request.maxNodes" and
// "prefetcher.limits.maxSiblings" (decimal, or hexadecimal after "0x"), each key missing taking
// its default. Not validated. Throws InvalidConfigException "Invalid configuration." (the key and
// the value as extra arguments) for a value that is no unsigned 32-bit number.
FileSystemPrefetcherConfig
ReadFileSystemPrefetcherConfig(const Poco::Util::AbstractConfiguration& configuration);
