#pragma once

#include <cstdint>

// How the object-store scheduler treats a failed operation: None makes a single attempt, any
// other value lets it retry within its time budget. Stores below the scheduler ignore it.
enum class ObjectStoreRetryStrategy : std::uint8_t
{
    None = 0,
    Retry = 1,
};
