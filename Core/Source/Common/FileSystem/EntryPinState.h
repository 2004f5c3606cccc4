#pragma once

#include <cstdint>

// The pinning manager's state of one path: whether its data is kept local.
enum class EntryPinState : std::uint8_t
{
    NotPinned = 0,
    Pinning = 1,
    Pinned = 2,
    Failed = 3,
};
