#include "ObjectLayout/DescriptorSerializer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/IntegerSerialization.h"
#include "Common/Buffers/UuidSerialization.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace ObjectLayout {

namespace DescriptorSerializerLocal {

// A Version (or FileId) in explicit widths, from `offset` on. Throws SerializationException
// "Unable to deserialize Version" when the range ends first.
std::size_t ReadVersion(const MemRange& range, std::size_t offset, KeyStackVersion widths,
                        Version& version)
{
    const std::size_t start = std::min(offset, range.GetSize());
    const MemRange rest(range.GetBegin() + start, range.GetSize() - start);
    version = Version::DeserializeInternal(rest, Version::CounterSize(widths),
                                           NodeId::SerializedSize(widths));
    return offset + Version::SerializedSize(widths);
}

// Fixed-width fields written one after another into the bytes of one descriptor's encoding,
// which must hold them exactly: a reader takes the descriptor area's length from the header.
class FieldWriter
{
public:
    explicit FieldWriter(MemRange bytes)
        : bytes(bytes)
    {}

    template <typename T>
    requires std::is_integral_v<T>
    void Put(T value) { Put(&value, sizeof(value)); }
    void Put(const boost::uuids::uuid& uuid) { Put(uuid.data, sizeof(uuid.data)); }
    // In the widths of the current key-stack version; throws what Version::Serialize throws.
    void Put(const Version& version)
    {
        BasicMutableBuffer rest(bytes.GetData() + used, bytes.GetSize() - used);
        used += version.Serialize(rest, 0);
    }

    // Throws InternalErrorException when the fields did not fill the bytes.
    void RequireFull() const
    {
        if (used != bytes.GetSize())
        {
            THROW_EXCEPTION(InternalErrorException("Descriptor encoding differs from its size"),
                            bytes.GetSize(), used);
        }
    }

private:
    void Put(const void* field, std::size_t length)
    {
        if (length > bytes.GetSize() - used)
        {
            THROW_EXCEPTION(InternalErrorException("Descriptor encoding exceeds its size"),
                            bytes.GetSize(), used + length);
        }
        std::memcpy(bytes.GetData() + used, field, length);
        used += length;
    }

    MemRange bytes;
    std::size_t used = 0;
};

// One pointer's encoding (its kind follows from the level and a zero physical id).
void SerializePointer(const Pointer& pointer, FieldWriter& fields)
{
    if (!pointer.IsData() && !pointer.IsDescriptor())
    {
        // An empty slot is a zero physical id and nothing more.
        fields.Put(boost::uuids::uuid{});
        return;
    }
    if (pointer.physId.is_nil())
    {
        // A reader takes a zero physical id for an empty slot and would misread the rest of
        // the descriptor area: such an object could never be read back.
        THROW_EXCEPTION(SerializationException("Cannot serialize a layout pointer without an "
                                               "object"),
                        pointer);
    }
    fields.Put(pointer.physId);
    fields.Put(pointer.data.offset);
    fields.Put(pointer.data.size);
    if (pointer.IsData())
    {
        fields.Put(pointer.ver);
    }
}

} // namespace DescriptorSerializerLocal

using namespace DescriptorSerializerLocal;

std::size_t DescriptorSerializer::Serialize(const SerializationContext&,
                                            const Descriptor& descriptor, MutableBufferBase& out,
                                            std::size_t offset)
{
    if (descriptor.IsEmpty())
    {
        THROW_EXCEPTION(SerializationException("Cannot serialize empty layout descriptor"));
    }
    // Every upload's object carries the path of its file's layout, up to 128 pointers a
    // descriptor. Written into `out` field by field, each pointer took four copies through the
    // buffer's checks, and the encoding cost twice what it does written straight into the
    // descriptor's bytes.
    const std::size_t size = descriptor.SerializedSize();
    if (out.GetSize() < offset + size)
    {
        // Grown as a copy grows it: any gap before `offset` becomes 0.
        const std::size_t from = std::min(out.GetSize(), offset);
        out.Fill(0, from, offset + size - from);
    }
    FieldWriter fields(out.GetBuffer(offset, size));
    fields.Put(descriptor.GetFileId().ToVersion());
    fields.Put(descriptor.GetLevel());
    fields.Put(descriptor.GetStartBlock());
    fields.Put(static_cast<std::uint32_t>(descriptor.GetPointerCount()));
    for (const Pointer& pointer : descriptor.GetPointers())
    {
        SerializePointer(pointer, fields);
    }
    fields.RequireFull();
    return offset + size;
}

std::size_t DescriptorSerializer::Deserialize(const SerializationContext& context,
                                              ObjectLayoutVersion headerVersion,
                                              const MemRange& range, Descriptor& descriptor,
                                              std::size_t offset)
{
    Version fileId;
    offset = ReadVersion(range, offset, context.ReadingKeyStack(headerVersion), fileId);
    descriptor.fileId = FileId(fileId);
    return DeserializeInternal(context, headerVersion, range, descriptor, offset);
}

std::size_t DescriptorSerializer::DeserializeInternal(const SerializationContext& context,
                                                      ObjectLayoutVersion headerVersion,
                                                      const MemRange& range, Descriptor& descriptor,
                                                      std::size_t offset)
{
    std::uint8_t level = 0;
    offset = ::Deserialize(range, &level, offset);
    if (level == 0)
    {
        THROW_EXCEPTION(SerializationException("Invalid layout level"));
    }
    std::uint32_t startBlock = 0;
    std::uint32_t count = 0;
    offset = ::Deserialize(range, &startBlock, offset);
    offset = ::Deserialize(range, &count, offset);
    if (count == 0)
    {
        THROW_EXCEPTION(SerializationException("Layout pointer count cannot be zero"));
    }
    if (count > Descriptor::MaxPointers)
    {
        THROW_EXCEPTION(SerializationException("Max number of layout pointers exceeded"), count);
    }
    descriptor.level = level;
    descriptor.startBlock = startBlock;
    descriptor.pointers.reserve(count);
    descriptor.pointers.resize(count);
    const KeyStackVersion widths = context.ReadingKeyStack(headerVersion);
    for (Pointer& pointer : descriptor.pointers)
    {
        offset = DeserializePointer(range, level, widths, pointer, offset);
    }
    descriptor.Init();
    return offset;
}

std::size_t DescriptorSerializer::DeserializePointer(const MemRange& range, std::uint8_t level,
                                                     KeyStackVersion widths, Pointer& pointer,
                                                     std::size_t offset)
{
    pointer = Pointer();
    offset = ::Deserialize(range, &pointer.physId, offset);
    if (pointer.physId.is_nil())
    {
        return offset;
    }
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    offset = ::Deserialize(range, &first, offset);
    offset = ::Deserialize(range, &second, offset);
    pointer.data = {first, second};
    if (level >= 2)
    {
        pointer.type = Pointer::Type::Descriptor;
        return offset;
    }
    pointer.type = Pointer::Type::Data;
    return ReadVersion(range, offset, widths, pointer.ver);
}

} // namespace ObjectLayout
