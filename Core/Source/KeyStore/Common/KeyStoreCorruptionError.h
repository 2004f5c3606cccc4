#pragma once

#include <cstdint>
#include <string>

// What a store that guards its content with a checksum found wrong when it opened; reported to
// the corruption callback its creator supplies.
enum class KeyStoreCorruptionError : std::uint8_t
{
    // The checksum recomputed after an unclean close differs from the persisted one.
    InvalidChecksum = 0,
    // No checksum record, although the store was written by a version that always writes one.
    MissingChecksum = 1,
    // The checksum record exists but cannot be read.
    CorruptedChecksumKey = 2,
    // Reading or writing the store failed with a corruption error.
    LowLevelError = 3,
};

// "InvalidChecksum", "MissingChecksum", "CorruptedChecksumKey", "LowLevelError"; the empty text
// for any other value.
std::string ToString(KeyStoreCorruptionError error);
