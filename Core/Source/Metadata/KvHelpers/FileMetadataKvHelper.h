#pragma once

#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <memory>

// The metadata records of filespace versions 4 and later, among the node records: global
// (2, FileId, 20), local (2, FileId, 20, uint32 NodeId), index (128, NodeId, FileId). Keys and
// values come from the NodeKvHelper of the same version, which it shares with its notification
// predicates.
class FileMetadataKvHelper : public FileMetadataKvHelperBase
{
public:
    explicit FileMetadataKvHelper(std::shared_ptr<const NodeKvHelper> nodeKvHelper);

    Tuple MakeGlobalMetadataKey(const FileId& id) const override;
    // The whole node key space: callers keep the keys that IsGlobalMetadataKey accepts.
    TupleRange MakeGlobalMetadataRange() const override;
    Tuple MakeLocalMetadataKey(NodeId node, const FileId& id) const override;
    // The index records of the node, not the local records themselves.
    TupleRange MakeLocalMetadataRange(NodeId node) const override;
    KeyValue CreateLocalMetadataIndex(const ConstKeyValue& record) const override;
    Tuple LocalMetadataKeyFromIndex(const ConstTuple& key) const override;
    FileId GetFileId(const ConstTuple& key) const override;
    bool IsMetadataKey(const ConstTuple& key) const override;
    bool IsGlobalMetadataKey(const ConstTuple& key) const override;
    bool IsLocalMetadataKey(const ConstTuple& key) const override;
    std::function<bool(const ConstTuple&)> GetMetadataNotificationFilter() const override;
    Tuple MakeMetadataValue(const FileMetadata& metadata) const override;
    FileMetadata ParseMetadataValue(const ConstTuple& value) const override;

private:
    std::shared_ptr<const NodeKvHelper> nodeKvHelper;
};
