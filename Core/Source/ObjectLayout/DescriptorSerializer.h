#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBufferBase.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/Pointer.h"
#include "ObjectLayout/SerializationContext.h"

#include <cstddef>
#include <cstdint>

namespace ObjectLayout {

// The byte encoding of one descriptor inside an object's descriptor area, little-endian:
// file id (counter, node id), level (1 byte), start block (u32), pointer count n (u32, 1 to 128),
// then n pointers: the 16-byte physical id alone for an empty slot; with index and header size
// (u32 each) at levels 2 to 5; with offset, length (u32 each) and version (counter, node id) at
// level 1. Writers use the widths of the current key-stack version; readers those of the header
// version (SerializationContext::ReadingKeyStack).
//
// Every failure is a SerializationException thrown wrapped, except Descriptor::Init's.
class DescriptorSerializer
{
public:
    // Appends the encoding at `offset` (growing `out`); returns the end offset.
    // Throws SerializationException "Cannot serialize empty layout descriptor" for a descriptor
    // without pointers (nothing written), and what Version::Serialize throws for a version the
    // narrow widths cannot hold.
    static std::size_t Serialize(const SerializationContext& context, const Descriptor& descriptor,
                                 MutableBufferBase& out, std::size_t offset);

    // Reads the file id with the reading widths of `headerVersion`, then DeserializeInternal.
    // `descriptor` must be default-constructed. Returns the end offset.
    static std::size_t Deserialize(const SerializationContext& context,
                                   ObjectLayoutVersion headerVersion, const MemRange& range,
                                   Descriptor& descriptor, std::size_t offset);

    // Reads level, start block, count and pointers, then Descriptor::Init. Throws
    // SerializationException "Invalid layout level" (level 0), "Layout pointer count cannot be
    // zero", "Max number of layout pointers exceeded", "Serialization exception." (read past the
    // end: range size, offset, width), "Unable to deserialize Version"; and Init's failures.
    static std::size_t DeserializeInternal(const SerializationContext& context,
                                           ObjectLayoutVersion headerVersion, const MemRange& range,
                                           Descriptor& descriptor, std::size_t offset);

    // Reads one pointer encoding (its kind follows from the level and a zero physical id).
    static std::size_t DeserializePointer(const MemRange& range, std::uint8_t level,
                                          KeyStackVersion widths, Pointer& pointer,
                                          std::size_t offset);
};

} // namespace ObjectLayout
