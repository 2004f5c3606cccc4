#pragma once

#include <cstdint>

namespace BlockStore {

// The sizing policy and disk queries of the block cache actor that the local block cache
// ("DataCache") calls directly. Every implementation keeps the operations in this order.
class CacheResizeHelper
{
public:
    virtual ~CacheResizeHelper() = default;

    // Resizes the cache to its configured size once, after `delayMilliseconds`; further requests
    // are ignored until that ran.
    virtual void ScheduleResize(std::uint64_t delayMilliseconds) = 0;
    // End of a reclaim pass; true when pinned pages were given up.
    virtual void NotifyUnpinned(bool pinnedPagesGivenUp) = 0;
    // Whether the page file should grow now; when `newPageCount` is not null it receives the page
    // count to grow to.
    virtual bool CanExpand(std::uint64_t initializedPages, std::uint64_t filePages,
                           std::uint64_t* newPageCount) = 0;
    // The configured cache size in bytes.
    virtual std::uint64_t GetConfiguredSize() = 0;
    // Free and total bytes of the cache's volume; false when they cannot be read.
    virtual bool GetDiskSpace(std::uint64_t* available, std::uint64_t* total) = 0;
};

} // namespace BlockStore
