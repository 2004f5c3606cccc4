#pragma once

#include <cstdint>

// The kinds of the IO statistics that each node aggregates and stores: a type and an optional
// subtype, both one byte in the stored keys.
struct IOStats
{
    using Type = std::uint8_t;
    using SubType = std::uint8_t;
};
