#pragma once

#include <cstdint>
#include <string>

namespace Config {

// The three-state value that tri-state settings store as a Uint32.
enum class OptionalBoolean : uint32_t
{
    Unset = 0,
    True = 1,
    False = 2,
};

// "Unset", "True" or "False"; an empty text for any other value.
std::string OptionalBooleanToString(OptionalBoolean value);

} // namespace Config
