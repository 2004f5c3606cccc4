#pragma once

#include <cstdint>

// The code that starts every encoded tuple element. The values are part of the stored format of
// every key-value store and must never change.
enum class TupleElementType : std::uint8_t
{
    Invalid = 0,
    Text = 1,
    UInt8 = 2,
    UInt32 = 3,
    UInt64 = 4,
    Version = 5,
    Uuid = 6,
    Tuple = 7,
    Bytes = 8,
    Any = 9,
    Min = 10,
    Max = 11,
    Empty = 12,
    Text8 = 13,
    Text32 = 14,
    Tuple8 = 15,
    Tuple32 = 16,
    Bytes8 = 17,
    Bytes32 = 18,
    AnySuffix = 255,
};

// Codes from this one up to 254 are unknown to readers; comparison refuses them and AnySuffix.
inline constexpr std::uint8_t FirstUnknownTupleElementCode = 19;
