#pragma once

#include "Common/Buffers/MemRange.h"

#include <cstdint>
#include <optional>
#include <string>

// Whether the remote cache proxy served a read from its cache ("x-amz-meta-cache-status").
enum class CacheStatus : std::uint8_t
{
    None = 0,
    Hit = 1,
    Miss = 2,
};

// The result of one ranged read of the HTTP store.
struct HttpObject
{
    CacheStatus cacheStatus = CacheStatus::None;
    // The caller's buffer from its start, as long as the bytes the answer announced and carried;
    // never beyond the buffer.
    MemRange data;
    // The entity tag with every double quote removed; absent when the answer carries none.
    std::optional<std::string> etag;
};
