#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBufferBase.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/ObjectHeader.h"
#include "ObjectLayout/SerializationContext.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ObjectLayout {

// The byte format of every object the log store uploads: the 32-byte header (ObjectHeader), the
// descriptor area (the descriptors one after another, DescriptorSerializer) and the block
// records (each block's raw buffer: its aux area and its data), all integers little-endian. A
// reader gets every descriptor of an object from its first header-size bytes.
//
// Every failure is a SerializationException thrown wrapped, except Descriptor::Init's
// (AssertionFailedException, InvalidArgumentException), which pass unchanged; nothing is
// returned then and a partly filled descriptor sequence is the caller's to discard.
class ObjectSerializer
{
public:
    // The descriptors of one object; a descriptor's position is the index descriptor pointers
    // carry.
    using LayoutDescriptors = std::vector<Descriptor>;

    static constexpr std::uint32_t MaxDescriptorCount = 4096;
    // The longest descriptor encoding: a wide file id, 9 bytes and 128 wide data pointers.
    static constexpr std::size_t MaxDescriptorSize = 12 + 9 + Descriptor::MaxPointers * (24 + 12);
    // The largest header size (data offset) a valid object can have, about 19 MB: a header
    // size from stored data above it names no valid object, so readers refuse it before they
    // allocate for it.
    static constexpr std::size_t MaxHeaderSize =
        ObjectHeader::Size + MaxDescriptorCount * MaxDescriptorSize;

    // Writes a whole object at `offset` of `out`: header, descriptors, then each block record in
    // order. Grows `out` once to its final size first. Returns the end offset; `*headerSize`
    // (when given) receives the header size (the data offset relative to `offset`).
    // Throws SerializationException "Cannot serialize physical layout without any descriptors"
    // before writing anything when `descriptors` is empty, and as SerializeLayout does.
    static std::size_t SerializeObject(const SerializationContext& context,
                                       const LayoutDescriptors& descriptors,
                                       std::span<const MemRange> blocks, MutableBufferBase& out,
                                       std::size_t offset, std::uint32_t* headerSize = nullptr);

    // Writes header and descriptor area at `offset` and fills in the MD5, growing `out` once to
    // their end when it is shorter. Returns the end offset
    // (the data offset when `offset` is 0). Throws as SerializeObject does, and "Cannot serialize
    // empty layout descriptor" for a descriptor without pointers.
    static std::size_t SerializeLayout(const SerializationContext& context,
                                       const LayoutDescriptors& descriptors, MutableBufferBase& out,
                                       std::size_t offset);

    // Writes signature, data offset (32 + `areaLength`), `version` and count at `offset`,
    // leaving the MD5 field for later; `*md5Position` receives its position. Returns offset + 32.
    // Throws boost::numeric::positive_overflow when the data offset does not fit 32 bits.
    static std::size_t SerializeHeader(std::uint32_t descriptorCount, std::size_t areaLength,
                                       MutableBufferBase& out, std::size_t offset,
                                       std::size_t* md5Position, ObjectLayoutVersion version);

    // Reads and checks a header at `offset`; returns offset + 32. Throws "Deserializing buffer
    // too small" (range size), "Invalid signature", "Invalid version".
    static std::size_t Deserialize(const MemRange& range, ObjectHeader& header, std::size_t offset);

    // Reads and checks the header at `offset`, its MD5 and all its descriptors into
    // `descriptors` (resized to the count). Returns the end of the descriptor area. The checks,
    // in order: those of the header; "Invalid header length" (data offset below 32); "Deserializing
    // buffer too small" (range shorter than offset + data offset); "Invalid MD5"; "Invalid count
    // of descriptors" (above 4096); each descriptor's; "Invalid header length" (the data offset
    // is not where the descriptors end).
    static std::size_t Deserialize(const SerializationContext& context, const MemRange& range,
                                   LayoutDescriptors& descriptors, std::size_t offset);

    // Throw SerializationException "Invalid signature" (found, 0x5EBADEC0) and "Invalid version"
    // (found) unless it is 1, 2 or 3.
    static void ValidateSignature(std::uint32_t signature);
    static void ValidateVersion(std::uint32_t version);
    // Throws SerializationException "Invalid MD5" (computed and stored digests as raw bytes)
    // unless `stored` is the MD5 of `range`.
    static void ValidateMD5(const std::array<std::uint8_t, 16>& stored, const MemRange& range);
    // Throws SerializationException "Invalid header length" (stored, computed) unless equal.
    static void ValidateDataOffset(std::uint32_t stored, std::size_t computed);
};

} // namespace ObjectLayout
