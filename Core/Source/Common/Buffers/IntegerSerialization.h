#pragma once

// Fixed-width little-endian integers in stored byte formats, beside the UUID forms of
// UuidSerialization.h.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBufferBase.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "stored integers are little-endian and copied as they are in memory");

// Writes `value` little-endian into `buffer` at `offset` through MutableBufferBase::Copy (so the
// buffer grows as Copy grows it). Returns `offset` + sizeof(T).
template <typename T>
requires std::is_integral_v<T> std::size_t Serialize(T value, MutableBufferBase* buffer,
                                                     std::size_t offset)
{
    buffer->Copy(MemRange(reinterpret_cast<const char*>(&value), sizeof(T)), offset, sizeof(T));
    return offset + sizeof(T);
}

// Reads a little-endian T at `offset` of `range` into `*value`. Returns `offset` + sizeof(T).
// Throws SerializationException "Serialization exception." (range size, offset, width) when
// fewer than sizeof(T) bytes follow `offset`; `*value` is untouched then.
template <typename T>
requires std::is_integral_v<T> std::size_t Deserialize(const MemRange& range, T* value,
                                                       std::size_t offset)
{
    if (offset > range.GetSize() || range.GetSize() - offset < sizeof(T))
    {
        THROW_EXCEPTION(SerializationException(), range.GetSize(), offset, sizeof(T));
    }
    std::memcpy(value, range.GetBegin() + offset, sizeof(T));
    return offset + sizeof(T);
}
