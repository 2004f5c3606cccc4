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
    // The length of the whole content behind the URL, as the answer gives it: the total of its
    // Content-Range, or the length of a whole answer to a read from byte 0; absent when the
    // answer does not say ("*").
    std::optional<std::uint64_t> contentSize = std::nullopt;
};
