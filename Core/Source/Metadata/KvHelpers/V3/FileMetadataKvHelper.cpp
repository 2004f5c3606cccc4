#include "Metadata/KvHelpers/V3/FileMetadataKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

#include <boost/endian/conversion.hpp>

#include <cstring>

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t V3Global = MetadataKeySpace::V3GlobalMetadata;
constexpr std::uint8_t V3Local = MetadataKeySpace::V3LocalMetadata;
constexpr std::size_t V3ValueSize = 24;

// Whether the key has more than `count` elements; walks at most count + 1 of them.
bool HasMoreElementsThan(const ConstTuple& key, std::uint64_t count)
{
    TupleElementIterator element(key);
    for (std::uint64_t index = 0; index < count; ++index)
    {
        if (element.IsEnd())
        {
            return false;
        }
        element.Next();
    }
    return !element.IsEnd();
}

} // namespace

namespace V3 {

Tuple FileMetadataKvHelper::MakeGlobalMetadataKey(const FileId& id) const
{
    return MakeTuple(V3Global, id);
}

TupleRange FileMetadataKvHelper::MakeGlobalMetadataRange() const
{
    return MakePrefixRange(MakeTuple(V3Global));
}

Tuple FileMetadataKvHelper::MakeLocalMetadataKey(NodeId node, const FileId& id) const
{
    return MakeTuple(V3Local, static_cast<std::uint32_t>(node), id);
}

TupleRange FileMetadataKvHelper::MakeLocalMetadataRange(NodeId node) const
{
    return MakePrefixRange(MakeTuple(V3Local, static_cast<std::uint32_t>(node)));
}

KeyValue FileMetadataKvHelper::CreateLocalMetadataIndex(const ConstKeyValue&) const
{
    THROW_EXCEPTION(NotImplementedException("Local metadata index not implemented in V3"));
}

Tuple FileMetadataKvHelper::LocalMetadataKeyFromIndex(const ConstTuple&) const
{
    THROW_EXCEPTION(NotImplementedException("Local metadata index not implemented in V3"));
}

FileId FileMetadataKvHelper::GetFileId(const ConstTuple& key) const
{
    return key.Get(HasSpace(key, V3Local) ? 2 : 1).AsFileId();
}

bool FileMetadataKvHelper::IsMetadataKey(const ConstTuple& key) const
{
    return HasSpace(key, V3Global) || HasSpace(key, V3Local);
}

bool FileMetadataKvHelper::IsGlobalMetadataKey(const ConstTuple& key) const
{
    return HasSpace(key, V3Global) && HasMoreElementsThan(key, 1) && !HasMoreElementsThan(key, 2);
}

bool FileMetadataKvHelper::IsLocalMetadataKey(const ConstTuple& key) const
{
    return HasSpace(key, V3Local) && HasMoreElementsThan(key, 2);
}

std::function<bool(const ConstTuple&)> FileMetadataKvHelper::GetMetadataNotificationFilter() const
{
    return MakeNotificationFilter(MakeGlobalMetadataRange());
}

Tuple FileMetadataKvHelper::MakeMetadataValue(const FileMetadata& metadata) const
{
    Tuple value;
    MutableBuffer& buffer = value.GetBuffer();
    buffer.SetBufferSize(V3ValueSize);
    const std::uint64_t fields[] = {metadata.size, metadata.creationTime, metadata.updateTime};
    for (std::size_t index = 0; index < 3; ++index)
    {
        const std::uint64_t stored = boost::endian::native_to_little(fields[index]);
        std::memcpy(buffer.GetData() + index * 8, &stored, 8);
    }
    value.SyncView();
    return value;
}

FileMetadata FileMetadataKvHelper::ParseMetadataValue(const ConstTuple& value) const
{
    if (value.GetSize() < V3ValueSize)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseMetadataValue (V3)", "value.size() < 24",
                        value.GetSize());
    }
    std::uint64_t fields[3];
    std::memcpy(fields, value.GetData(), V3ValueSize);
    FileMetadata metadata;
    metadata.size = boost::endian::little_to_native(fields[0]);
    metadata.creationTime = boost::endian::little_to_native(fields[1]);
    metadata.updateTime = boost::endian::little_to_native(fields[2]);
    return metadata;
}

} // namespace V3
