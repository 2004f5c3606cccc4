#pragma once

#include <cstdint>

// How a cached key range is pinned; passed unchanged from the store to the cache stage.
enum class MetaStorePinType : std::uint8_t
{
    SoftPin = 0,
    HardPin = 1,
    NotPinned = 2,
};
