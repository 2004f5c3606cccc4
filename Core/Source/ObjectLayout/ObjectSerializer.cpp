/*
 * Turns descriptors and block records into one contiguous object and reads its header and
 * descriptors back. Writing goes from SerializeObject through SerializeLayout to SerializeHeader
 * and DescriptorSerializer; the MD5 is filled in last, once the descriptor area exists. Reading
 * checks sizes and digest before it parses any descriptor. No state is kept between calls: the
 * writers and readers take a start offset and return the offset just after what they handled,
 * where the next step continues.
 */
#include "ObjectLayout/ObjectSerializer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/IntegerSerialization.h"
#include "Common/Utils/UuidHelpers.h"
#include "ObjectLayout/DescriptorSerializer.h"

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <string>

namespace ObjectLayout {

namespace ObjectSerializerLocal {

// The digest as raw bytes, for exception arguments.
std::string DigestBytes(const std::uint8_t* digest)
{
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// Sums the sizes the descriptors report, before anything is encoded. Buffer growth and the stored
// data offset both rest on this sum, and SerializeLayout compares it with the bytes really
// written.
std::size_t DescriptorAreaLength(const ObjectSerializer::LayoutDescriptors& descriptors)
{
    std::size_t length = 0;
    for (const Descriptor& descriptor : descriptors)
    {
        length += descriptor.SerializedSize();
    }
    return length;
}

// Refuses, before anything is written, a layout that a reader would refuse.
void RequireWritable(const ObjectSerializer::LayoutDescriptors& descriptors)
{
    if (descriptors.empty())
    {
        THROW_EXCEPTION(
            SerializationException("Cannot serialize physical layout without any descriptors"));
    }
    if (descriptors.size() > ObjectSerializer::MaxDescriptorCount)
    {
        THROW_EXCEPTION(SerializationException("Invalid count of descriptors"),
                        ObjectSerializer::MaxDescriptorCount, descriptors.size());
    }
    for (const Descriptor& descriptor : descriptors)
    {
        if (descriptor.IsEmpty())
        {
            THROW_EXCEPTION(SerializationException("Cannot serialize empty layout descriptor"));
        }
    }
}

} // namespace ObjectSerializerLocal

using namespace ObjectSerializerLocal;

// Sizes the buffer for the whole object first, so the steps after it find enough room. With offset
// 0, descriptors of 100 and 60 bytes and one block of 4096, the total is 32 + 160 + 4096 = 4288,
// the header size is 192, and the block starts at 192.
std::size_t ObjectSerializer::SerializeObject(const SerializationContext& context,
                                              const LayoutDescriptors& descriptors,
                                              std::span<const MemRange> blocks,
                                              MutableBufferBase& out, std::size_t offset,
                                              std::uint32_t* headerSize)
{
    RequireWritable(descriptors);
    std::size_t blockBytes = 0;
    for (const MemRange& block : blocks)
    {
        blockBytes += block.GetSize();
    }
    const std::size_t total =
        offset + ObjectHeader::Size + DescriptorAreaLength(descriptors) + blockBytes;
    if (out.GetSize() < total)
    {
        out.SetBufferSize(total);
    }
    std::size_t end = SerializeLayout(context, descriptors, out, offset);
    if (headerSize != nullptr)
    {
        *headerSize = boost::numeric_cast<std::uint32_t>(end - offset);
    }
    // Records are laid end to end without padding, so the order of `blocks` fixes the offsets that
    // data pointers must name.
    for (const MemRange& block : blocks)
    {
        if (!block.IsEmpty())
        {
            out.Copy(block, end, block.GetSize());
        }
        end += block.GetSize();
    }
    return end;
}

std::size_t ObjectSerializer::SerializeLayout(const SerializationContext& context,
                                              const LayoutDescriptors& descriptors,
                                              MutableBufferBase& out, std::size_t offset)
{
    // Checked here as well because this method can be called without SerializeObject. The limit of
    // 4096 also makes the narrowing of the count below lossless.
    RequireWritable(descriptors);
    const std::size_t areaLength = DescriptorAreaLength(descriptors);
    // Grown once: a growable buffer reallocates on every change of size, and the fields below
    // are written one by one.
    if (out.GetSize() < offset + ObjectHeader::Size + areaLength)
    {
        out.SetBufferSize(offset + ObjectHeader::Size + areaLength);
    }
    std::size_t md5Position = 0;
    const std::size_t areaStart =
        SerializeHeader(static_cast<std::uint32_t>(descriptors.size()), areaLength, out, offset,
                        &md5Position, context.layoutVersion);
    std::size_t end = areaStart;
    for (const Descriptor& descriptor : descriptors)
    {
        end = DescriptorSerializer::Serialize(context, descriptor, out, end);
    }
    if (end - areaStart != areaLength)
    {
        // The header already names the area's length; an encoding of another length would be
        // read back as a broken object.
        THROW_EXCEPTION(InternalErrorException("Descriptor area length differs from its size"),
                        areaLength, end - areaStart);
    }
    // The digest covers the descriptor area alone, neither the header nor the block records, and
    // can be taken only now that every descriptor is written.
    const boost::uuids::uuid digest = Md5Digest(out.GetBegin() + areaStart, areaLength);
    out.Copy(MemRange(reinterpret_cast<const char*>(digest.data), sizeof(digest.data)), md5Position,
             sizeof(digest.data));
    return end;
}

std::size_t ObjectSerializer::SerializeHeader(std::uint32_t descriptorCount, std::size_t areaLength,
                                              MutableBufferBase& out, std::size_t offset,
                                              std::size_t* md5Position, ObjectLayoutVersion version)
{
    // Relative to the object's own start, so the value does not depend on `offset`. The conversion
    // comes before the first write, so an area too long for 32 bits throws with `out` untouched.
    const auto dataOffset = boost::numeric_cast<std::uint32_t>(ObjectHeader::Size + areaLength);
    std::size_t position = ::Serialize(ObjectHeader::Signature, &out, offset);
    position = ::Serialize(dataOffset, &out, position);
    position = ::Serialize(version, &out, position);
    if (md5Position != nullptr)
    {
        *md5Position = position;
    }
    // Zeros hold the digest's place at offset + 12; the count then lands at offset + 28, which
    // ends the header at offset + 32.
    out.Fill(0, position, 16);
    position += 16;
    return ::Serialize(descriptorCount, &out, position);
}

std::size_t ObjectSerializer::Deserialize(const MemRange& range, ObjectHeader& header,
                                          std::size_t offset)
{
    // The first test keeps the subtraction from wrapping when the offset lies beyond the end. A
    // range of 40 bytes read at offset 10 leaves 30, fewer than 32, and is refused.
    if (offset > range.GetSize() || range.GetSize() - offset < ObjectHeader::Size)
    {
        THROW_EXCEPTION(SerializationException("Deserializing buffer too small"), range.GetSize());
    }
    std::size_t position = ::Deserialize(range, &header.signature, offset);
    position = ::Deserialize(range, &header.dataOffset, position);
    position = ::Deserialize(range, &header.version, position);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(range.GetBegin() + position),
                header.md5.size(), header.md5.begin());
    position += header.md5.size();
    position = ::Deserialize(range, &header.descriptorCount, position);
    // The signature is judged first, so bytes that are no object are not reported as a bad
    // version. `header` is already filled when either check throws.
    ValidateSignature(header.signature);
    ValidateVersion(header.version);
    return position;
}

std::size_t ObjectSerializer::Deserialize(const SerializationContext& context,
                                          const MemRange& range, LayoutDescriptors& descriptors,
                                          std::size_t offset)
{
    ObjectHeader header;
    const std::size_t areaStart = Deserialize(range, header, offset);
    // A smaller value would make the length passed to ValidateMD5 wrap to a huge number.
    if (header.dataOffset < ObjectHeader::Size)
    {
        THROW_EXCEPTION(SerializationException("Invalid header length"));
    }
    if (range.GetSize() - offset < header.dataOffset)
    {
        THROW_EXCEPTION(SerializationException("Deserializing buffer too small"), range.GetSize());
    }
    ValidateMD5(header.md5,
                MemRange(range.GetBegin() + areaStart, header.dataOffset - ObjectHeader::Size));
    // The count lies in the header, outside the digest, so a matching MD5 says nothing about it;
    // it is bounded before the resize allocates for it.
    if (header.descriptorCount > MaxDescriptorCount)
    {
        THROW_EXCEPTION(SerializationException("Invalid count of descriptors"), MaxDescriptorCount,
                        header.descriptorCount);
    }
    // Every entry starts empty: a descriptor is read only into a default one.
    descriptors.clear();
    descriptors.resize(header.descriptorCount);
    std::size_t end = areaStart;
    if (header.version >= 2)
    {
        for (Descriptor& descriptor : descriptors)
        {
            end =
                DescriptorSerializer::Deserialize(context, header.version, range, descriptor, end);
        }
    }
    // Leading nil ids are passed over when the reference is chosen: nil, A, A keeps the flag,
    // while A, B clears it. All descriptors get the same result, so it is set only after the last
    // one is read.
    bool sameFile = true;
    FileId reference;
    for (std::size_t i = 0; i < descriptors.size(); ++i)
    {
        const FileId& id = descriptors[i].GetFileId();
        if (i == 0 || reference.IsNil())
        {
            reference = id;
        }
        else if (id != reference)
        {
            sameFile = false;
        }
    }
    for (Descriptor& descriptor : descriptors)
    {
        descriptor.SetFlags(Descriptor::SameFileFlag, sameFile);
    }
    if (header.version < 2 && header.descriptorCount != 0)
    {
        // A version-1 object carries no descriptors, whatever its count says.
        THROW_EXCEPTION(SerializationException("Invalid header length"), header.dataOffset,
                        header.descriptorCount);
    }
    // Descriptors are parsed against the whole range, so this catches encodings that end before or
    // after the stored data offset. With offset 100 and an area of 160 bytes, `end` is 292 and the
    // header must say 192.
    ValidateDataOffset(header.dataOffset, end - offset);
    return end;
}

void ObjectSerializer::ValidateSignature(std::uint32_t signature)
{
    if (signature != ObjectHeader::Signature)
    {
        THROW_EXCEPTION(SerializationException("Invalid signature"), signature,
                        ObjectHeader::Signature);
    }
}

void ObjectSerializer::ValidateVersion(std::uint32_t version)
{
    // Version 1 passes here although it carries no descriptors; the full Deserialize handles that
    // case through the count.
    if (version < 1 || version > 3)
    {
        THROW_EXCEPTION(SerializationException("Invalid version"), version);
    }
}

void ObjectSerializer::ValidateMD5(const std::array<std::uint8_t, 16>& stored,
                                   const MemRange& range)
{
    const boost::uuids::uuid computed = Md5Digest(range.GetBegin(), range.GetSize());
    if (!std::equal(stored.begin(), stored.end(), computed.begin()))
    {
        THROW_EXCEPTION(SerializationException("Invalid MD5"), DigestBytes(computed.data),
                        DigestBytes(stored.data()));
    }
}

void ObjectSerializer::ValidateDataOffset(std::uint32_t stored, std::size_t computed)
{
    if (stored != computed)
    {
        THROW_EXCEPTION(SerializationException("Invalid header length"), stored, computed);
    }
}

} // namespace ObjectLayout
