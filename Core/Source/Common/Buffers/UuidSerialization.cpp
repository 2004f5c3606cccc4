/*
 * Copies a UUID's raw bytes to and from stored data; both directions return the offset just past
 * them, so calls can be chained field by field.
 */
#include "Common/Buffers/UuidSerialization.h"

#include "Common/BasicTypes/Exceptions.h"

#include <cstring>

namespace UuidSerializationLocal {

constexpr std::size_t UuidSize = 16;
static_assert(sizeof(boost::uuids::uuid) == UuidSize);

} // namespace UuidSerializationLocal

std::size_t Serialize(const boost::uuids::uuid& uuid, MutableBufferBase* buffer, std::size_t offset)
{
    buffer->Copy(
        MemRange(reinterpret_cast<const char*>(uuid.data), UuidSerializationLocal::UuidSize),
        offset, UuidSerializationLocal::UuidSize);
    return offset + UuidSerializationLocal::UuidSize;
}

std::size_t Deserialize(const MemRange& range, boost::uuids::uuid* uuid, std::size_t offset)
{
    // Testing offset first keeps the unsigned subtraction from wrapping: size 10 and offset 12
    // would otherwise give a huge remainder and pass the check.
    if (offset > range.GetSize() || range.GetSize() - offset < UuidSerializationLocal::UuidSize)
    {
        THROW_EXCEPTION(SerializationException(), range.GetSize(), offset,
                        UuidSerializationLocal::UuidSize);
    }
    std::memcpy(uuid->data, range.GetBegin() + offset, UuidSerializationLocal::UuidSize);
    return offset + UuidSerializationLocal::UuidSize;
}
