#pragma once

#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"

namespace V3 {

// The metadata records of filespace version 3: global (131, FileId), local (133, uint32 NodeId,
// FileId), each with a raw 24-byte value (size, creationTime, updateTime as little-endian
// uint64s) without tiering data. There is no local metadata index. Stateless.
class FileMetadataKvHelper : public FileMetadataKvHelperBase
{
public:
    Tuple MakeGlobalMetadataKey(const FileId& id) const override;
    TupleRange MakeGlobalMetadataRange() const override;
    Tuple MakeLocalMetadataKey(NodeId node, const FileId& id) const override;
    // The local records of the node themselves.
    TupleRange MakeLocalMetadataRange(NodeId node) const override;
    // Throw NotImplementedException "Local metadata index not implemented in V3".
    KeyValue CreateLocalMetadataIndex(const ConstKeyValue& record) const override;
    Tuple LocalMetadataKeyFromIndex(const ConstTuple& key) const override;
    // Element 1 of a global key, element 2 of a local one (element 1 of a local key is the node).
    FileId GetFileId(const ConstTuple& key) const override;
    bool IsMetadataKey(const ConstTuple& key) const override;
    bool IsGlobalMetadataKey(const ConstTuple& key) const override;
    bool IsLocalMetadataKey(const ConstTuple& key) const override;
    // Global records only.
    std::function<bool(const ConstTuple&)> GetMetadataNotificationFilter() const override;
    Tuple MakeMetadataValue(const FileMetadata& metadata) const override;
    // Throws KeyValueParseException for a value shorter than 24 bytes; lastAccessDay is 0.
    FileMetadata ParseMetadataValue(const ConstTuple& value) const override;
};

} // namespace V3
