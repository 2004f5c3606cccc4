#pragma once

#include <cstdint>
#include <string>

namespace BlockStore {

// The compression stage's settings in force.
struct CompressionInfo
{
    bool enabled = true;
    // The codec's name, e.g. "lz4" or "lz4 (acceleration 4)".
    std::string scheme;
    // The effective task limit (the hardware threads when the setting is 0).
    std::uint32_t concurrency = 0;
    std::uint32_t destageThreshold = 0;
    bool ignoreDecompressionErrors = false;
};

} // namespace BlockStore
