#pragma once

#include <cstdint>

namespace BlockStore {

// The outcome of a cache resize, as the block cache actor acts on it.
enum class CacheResizeStatus : std::uint8_t
{
    // Size reached, or nothing to do.
    ResizeDone = 0,
    // Set while a shrink runs, and kept when a shrink ended with an error.
    Shrinking = 1,
    // The shrink failed or was interrupted; the actor retries later.
    ShrinkFailed = 2,
    // The reservations are reduced but the page file still has excess pages.
    ContractionPending = 3,
    // Not enough disk space, or the expansion failed; the actor retries later.
    ExpandFailed = 4,
};

} // namespace BlockStore
