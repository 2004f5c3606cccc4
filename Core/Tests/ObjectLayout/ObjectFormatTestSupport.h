#pragma once

// Objects of the layout format built for the format tests: the one-block object of a file with
// its descriptor pointing at its own block, and byte edits that keep or break the MD5.

#include "Common/Buffers/MutableBuffer.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/ObjectSerializer.h"

#include <boost/uuid/uuid.hpp>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ObjectFormatTest {

inline const boost::uuids::uuid ObjectId{
    {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8}};
inline const FileId File(NodeId(5u), 9);
inline const Version BlockVersion(NodeId(2u), 7);
constexpr std::size_t AuxSize = 1024;

// A block record: a 1024-byte aux area and `dataSize` data bytes, each byte from its position.
inline std::string BlockRecord(std::size_t dataSize)
{
    std::string record(AuxSize + dataSize, '\0');
    for (std::size_t i = 0; i < record.size(); ++i)
    {
        record[i] = static_cast<char>(i * 7 + 3);
    }
    return record;
}

// The level-1 descriptor of File holding one data pointer to the object's own first block record
// at `dataOffset`.
inline ObjectLayout::Descriptor OwnBlockDescriptor(std::uint32_t dataOffset, std::size_t recordSize)
{
    ObjectLayout::Descriptor descriptor(1, File, 0);
    descriptor.Append(ObjectLayout::Pointer::MakeData(
        ObjectId, dataOffset, static_cast<std::uint32_t>(recordSize), BlockVersion));
    return descriptor;
}

// The object bytes that SerializeObject writes.
inline std::string WriteObject(const ObjectLayout::SerializationContext& context,
                               const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors,
                               const std::vector<std::string>& records)
{
    std::vector<MemRange> blocks;
    for (const std::string& record : records)
    {
        blocks.emplace_back(record.data(), record.size());
    }
    MutableBuffer buffer;
    const std::size_t end =
        ObjectLayout::ObjectSerializer::SerializeObject(context, descriptors, blocks, buffer, 0);
    return std::string(buffer.GetBegin(), end);
}

// MD5 straight from OpenSSL's one-shot digest, apart from the code under test.
inline void StoreMd5(std::string& object)
{
    std::uint32_t dataOffset = 0;
    std::memcpy(&dataOffset, object.data() + 4, 4);
    if (dataOffset < 32 || dataOffset > object.size())
    {
        return;
    }
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(object.data() + 32, dataOffset - 32, digest, &length, EVP_md5(), nullptr);
    std::memcpy(object.data() + 12, digest, 16);
}

inline void PutUint32(std::string& object, std::size_t position, std::uint32_t value)
{
    std::memcpy(object.data() + position, &value, 4);
}

} // namespace ObjectFormatTest
