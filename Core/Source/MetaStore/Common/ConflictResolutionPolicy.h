#pragma once

#include <cstdint>

// What happens to conflicts that no registered strategy resolves: Reject refuses them with an
// exception; any other value lets the default resolver decide.
enum class ConflictResolutionPolicy : std::int32_t
{
    UseDefault = 0,
    Reject = 1,
};
