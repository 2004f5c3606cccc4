#pragma once

// Helpers shared by the tuple sources only; not part of the tuple interface.

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the tuple encoding stores integers little-endian and reads them in place");

namespace TupleInternal
{
inline constexpr std::uint64_t MaxFixedLength = 0xFFFF;
inline constexpr std::uint64_t MaxAdaptiveLength = 0xFFFFFFFF;

template <typename T>
inline T ReadLittleEndian(const char* source) noexcept
{
    T value;
    std::memcpy(&value, source, sizeof(T));
    return value;
}

template <typename T>
inline void WriteLittleEndian(char* destination, T value) noexcept
{
    std::memcpy(destination, &value, sizeof(T));
}

// Bytes after the type code of a Version element in the current key-stack version.
std::uint64_t VersionPayloadSize();

// The Version payload at source: counter and node id in the current widths.
// REQUIRES: VersionPayloadSize() bytes are readable at source.
void ReadVersionPayload(const char* source, std::uint64_t& counter, std::uint32_t& nodeId);
} // namespace TupleInternal
