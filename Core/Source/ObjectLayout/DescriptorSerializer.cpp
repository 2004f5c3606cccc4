#include "ObjectLayout/DescriptorSerializer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/IntegerSerialization.h"
#include "Common/Buffers/UuidSerialization.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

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
    offset = descriptor.GetFileId().ToVersion().Serialize(out, offset);
    offset = ::Serialize(descriptor.GetLevel(), &out, offset);
    offset = ::Serialize(descriptor.GetStartBlock(), &out, offset);
    offset = ::Serialize(static_cast<std::uint32_t>(descriptor.GetPointerCount()), &out, offset);
    for (const Pointer& pointer : descriptor.GetPointers())
    {
        offset = SerializePointer(pointer, out, offset);
    }
    return offset;
}

std::size_t DescriptorSerializer::SerializePointer(const Pointer& pointer, MutableBufferBase& out,
                                                   std::size_t offset)
{
    if (!pointer.IsData() && !pointer.IsDescriptor())
    {
        // An empty slot is a zero physical id and nothing more.
        return ::Serialize(boost::uuids::uuid{}, &out, offset);
    }
    if (pointer.physId.is_nil())
    {
        // A reader takes a zero physical id for an empty slot and would misread the rest of
        // the descriptor area: such an object could never be read back.
        THROW_EXCEPTION(SerializationException("Cannot serialize a layout pointer without an "
                                               "object"),
                        pointer);
    }
    offset = ::Serialize(pointer.physId, &out, offset);
    offset = ::Serialize(pointer.data.offset, &out, offset);
    offset = ::Serialize(pointer.data.size, &out, offset);
    if (pointer.IsData())
    {
        offset = pointer.ver.Serialize(out, offset);
    }
    return offset;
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
