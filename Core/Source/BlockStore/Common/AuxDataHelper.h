#pragma once

#include "BlockStore/Common/AuxData.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class TupleElementIterator;

namespace BlockStore {

// The stored form of a block's aux entries, at the start of its 1024-byte aux area (every
// integer little-endian): the signature C0 DE BA 5E, then the tuple elements u32 HeaderLen (the
// byte length of all elements after the signature, this one included), u32 format version 1,
// u32 raw buffer size when written, u32 entry count, and per entry in key order a text element
// with the key and one with the value. An empty map is stored as nothing (an all-zero area).
class AuxDataHelper
{
public:
    static constexpr std::uint32_t Signature = 0x5EBADEC0;
    static constexpr std::uint32_t FormatVersion = 1;

    // The encoding of `entries` written with the raw size `rawSize`; empty for an empty map.
    // Throws boost::numeric::positive_overflow when a count or size exceeds 32 bits.
    static MutableBuffer Serialize(const AuxData& entries, std::size_t rawSize);

    // The entries stored in an aux area; an empty map for an empty range or one that does not
    // start with the signature. When a key occurs twice the first value stays. Stores the
    // raw-size element in `rawSize` when it is not null. Throws (wrapped)
    // ObjectLayout::ObjectSerializerParseException for a HeaderLen of 0 ("HeaderLen") or another
    // format version ("Unknown version for deserialization") or an element of another kind,
    // SerializationException for an area of 1 to 3 bytes and std::out_of_range for one that ends
    // before an expected element.
    static AuxData Parse(const MemRange& area, std::uint32_t* rawSize = nullptr);

    // The value Parse would give `key`, or none when Parse would give no such entry; every entry
    // is checked as Parse checks it, and throws as Parse. Builds no map: the stages that read one
    // entry of each block of a write ask for it this way.
    static std::optional<std::string> Find(const MemRange& area, std::string_view key);

    // The values Parse would give each of `keys`, in one walk of the area: the stages that read
    // several entries of every block of a read ask for them this way. The views point into the
    // area and last as long as its bytes. Checks and throws as Find.
    template <std::size_t N>
    static std::array<std::optional<std::string_view>, N>
    FindViews(const MemRange& area, const std::string_view (&keys)[N])
    {
        std::array<std::optional<std::string_view>, N> values;
        FindViews(area, keys, values);
        return values;
    }

    // FindViews into `values`, which holds one place for each key.
    static void FindViews(const MemRange& area, std::span<const std::string_view> keys,
                          std::span<std::optional<std::string_view>> values);

    // Reads the HeaderLen element and moves past it. Throws as Parse.
    static std::uint32_t ReadHeaderLen(TupleElementIterator& elements);

    // Reads the version, raw-size and count elements and the entries into `entries` (first value
    // of a key wins); returns the raw-size element. Throws as Parse.
    static std::uint32_t ReadHeaderDescriptor(TupleElementIterator& elements, AuxData& entries);
};

} // namespace BlockStore
