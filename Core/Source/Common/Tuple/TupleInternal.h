#pragma once

// Helpers shared by the tuple sources only; not part of the tuple interface.

#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/KeyStackVersion.h"

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the tuple encoding stores integers little-endian and reads them in place");

namespace TupleInternal {
inline constexpr std::uint64_t MaxFixedLength = 0xFFFF;
inline constexpr std::uint64_t MaxAdaptiveLength = 0xFFFFFFFF;

// Sub-tuples nest at most this deep; a deeper tuple is malformed. Tuples come from disk and from
// the hub, and the text form and the comparison take stack for every level (about a kilobyte under
// the address sanitizer) on fibers of 64 KiB. The tuples the system builds nest a few levels at
// most (a metadata value holds the file metadata, which holds its tiering data); 16 leaves room.
inline constexpr unsigned MaxNesting = 16;

// Refuses a sub-tuple below MaxNesting levels: throws std::out_of_range "Tuple nested too deep",
// the error of every other malformed tuple.
[[noreturn]] void ThrowNestedTooDeep();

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

// Bytes after the type code of a Version element in the given key-stack version.
inline std::uint64_t VersionPayloadSize(KeyStackVersion keyStack) noexcept
{
    return Version::SerializedSize(keyStack);
}

// The same in the current key-stack version.
inline std::uint64_t VersionPayloadSize() noexcept
{
    return VersionPayloadSize(CurrentKeyStackVersion());
}
} // namespace TupleInternal
