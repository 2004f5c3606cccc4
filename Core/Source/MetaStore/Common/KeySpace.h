#pragma once

#include <cstdint>

// The first element of every boxed key of the metadata store: which records the key belongs to.
// Space 1 holds the records of the store's users; spaces up to 20 application records; the
// spaces above 20 belong to the stages that write them. The numbers are part of the stored
// format and must never change.
using KeySpace = std::uint8_t;

namespace KeySpaces {
inline constexpr KeySpace Empty = 0;
inline constexpr KeySpace App = 1;
inline constexpr KeySpace VerModTime = 21;
inline constexpr KeySpace HubTimeClient = 41;
inline constexpr KeySpace SyncTimeServer = 42;
inline constexpr KeySpace SyncTimeIndex = 43;
inline constexpr KeySpace GcTime = 44;
inline constexpr KeySpace GcRetention = 45;
inline constexpr KeySpace SnapPhys = 61;
inline constexpr KeySpace SnapView = 62;
inline constexpr KeySpace CacheRange = 81;
inline constexpr KeySpace Floating = 82;
inline constexpr KeySpace SoftPin = 83;
inline constexpr KeySpace HardPin = 84;
inline constexpr KeySpace StaleTime = 85;
inline constexpr KeySpace Counters = 86;
inline constexpr KeySpace Checksum = 101;

// Spaces up to this one hold application records; the spaces above belong to the stages.
inline constexpr KeySpace LastApplicationSpace = 20;

inline constexpr bool IsApplicationSpace(KeySpace space) noexcept
{
    return space <= LastApplicationSpace;
}
} // namespace KeySpaces

// The print name of a key space ("App", "VerModTime", ...); "Unknown" for a number without one.
const char* GetKeySpaceName(KeySpace space) noexcept;
