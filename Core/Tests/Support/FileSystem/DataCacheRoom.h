#pragma once

// The room a test's data cache has on the host. The cache opens with a page file of a few pages
// and grows it in steps of 200 MiB only while 5 GiB of its volume stay free beyond the step; on a
// host short of that (other tests and builds filling the disk) it stays at those few pages, too
// few to hold or pin what a test reads, and the test waits for pins or cache hits that never
// come. These name that state, so that a test waits for the room it needs or says why it fails.

#include "Actors/ActorRef.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace DataCacheRoom {

inline constexpr std::uint64_t KeptFreeBytes = std::uint64_t{5} << 30;
inline constexpr std::uint64_t GrowthStepBytes = std::uint64_t{200} << 20;

// Bytes free for the user on the volume of `directory`; 0 when it cannot be asked.
inline std::uint64_t FreeBytes(const std::filesystem::path& directory)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(directory, error);
    return error ? 0 : static_cast<std::uint64_t>(space.available);
}

// Empty when the volume of `directory` lets a cache grow by `bytes` (at least one step);
// otherwise what is missing.
inline std::string GrowthShortfall(const std::filesystem::path& directory, std::uint64_t bytes)
{
    const std::uint64_t needed = KeptFreeBytes + std::max(bytes, GrowthStepBytes);
    const std::uint64_t free = FreeBytes(directory);
    if (free >= needed)
    {
        return {};
    }
    std::ostringstream text;
    text << "the data cache cannot grow: it keeps 5 GiB of its volume free beyond each 200 MiB "
            "step, and "
         << (free >> 20) << " MiB are free at " << directory.string() << " (" << (needed >> 20)
         << " MiB needed)";
    return text.str();
}

// The cache's state for a failure message: its page count and its volume's free space.
inline std::string Describe(const ActorRef& cache, const std::filesystem::path& directory)
{
    const BlockStore::CacheInfo info =
        ExternalQuery<>::AwaitCall(0, cache, &BlockStore::CacheControl::GetCacheInfo);
    std::ostringstream text;
    text << "the data cache has " << info.totalPages << " pages (" << info.availablePagesTarget
         << " pinnable), " << (FreeBytes(directory) >> 20) << " MiB free at " << directory.string();
    return text.str();
}

// Waits up to `timeout` until the cache can pin `pages` pages (it retries a refused growth every
// 10 s); true once it can.
inline bool AwaitPinnablePages(const ActorRef& cache, std::uint64_t pages,
                               std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        const BlockStore::CacheInfo info =
            ExternalQuery<>::AwaitCall(0, cache, &BlockStore::CacheControl::GetCacheInfo);
        if (info.availablePagesTarget >= pages)
        {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace DataCacheRoom
