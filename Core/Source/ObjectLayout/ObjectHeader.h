#pragma once

#include "ObjectLayout/SerializationContext.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ObjectLayout {

// The 32-byte header at the start of every object, all integers little-endian:
// signature (u32 at 0), data offset (u32 at 4: 32 + the descriptor area's length, the header
// size), version (u32 at 8), MD5 of the descriptor area (16 bytes at 12), descriptor count (u32
// at 28).
struct ObjectHeader
{
    static constexpr std::uint32_t Signature = 0x5EBADEC0;
    static constexpr std::size_t Size = 32;
    static constexpr std::size_t Md5Position = 12;

    std::uint32_t signature = 0;
    std::uint32_t dataOffset = 0;
    ObjectLayoutVersion version = 0;
    std::array<std::uint8_t, 16> md5{};
    std::uint32_t descriptorCount = 0;
};

} // namespace ObjectLayout
