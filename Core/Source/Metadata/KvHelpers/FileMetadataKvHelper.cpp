/*
 * Adapts the node helper's metadata functions to the interface for file metadata. Keys, ranges and
 * key tests use static functions of MetaBase, whereas values go through the helper instance that
 * was passed in, so the value format follows its version. To list a node's local metadata, scan
 * MakeLocalMetadataRange and map each index key through LocalMetadataKeyFromIndex to reach the
 * record.
 */
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"

#include "Metadata/KvHelpers/NodeMetaBase.h"

FileMetadataKvHelper::FileMetadataKvHelper(std::shared_ptr<const NodeKvHelper> nodeKvHelper)
    : nodeKvHelper(std::move(nodeKvHelper))
{}

Tuple FileMetadataKvHelper::MakeGlobalMetadataKey(const FileId& id) const
{
    return NodeKvHelper::MetaBase::MakeGlobalMetadataKey(id);
}

TupleRange FileMetadataKvHelper::MakeGlobalMetadataRange() const
{
    return NodeKvHelper::MetaBase::MakeNodeSpaceRange();
}

Tuple FileMetadataKvHelper::MakeLocalMetadataKey(NodeId node, const FileId& id) const
{
    // The arguments swap places here: MetaBase takes the file first, then the node.
    return NodeKvHelper::MetaBase::MakeLocalMetadataKey(id, node);
}

TupleRange FileMetadataKvHelper::MakeLocalMetadataRange(NodeId node) const
{
    return NodeKvHelper::MetaBase::MakeLocalMetadataIndexRange(node);
}

KeyValue FileMetadataKvHelper::CreateLocalMetadataIndex(const ConstKeyValue& record) const
{
    // Built from the key alone, so a change to the record's value leaves its index entry the same.
    return NodeKvHelper::MetaBase::CreateLocalMetadataIndex(record.key);
}

Tuple FileMetadataKvHelper::LocalMetadataKeyFromIndex(const ConstTuple& key) const
{
    // For node 7 and file F, the index key (128, 7, F) leads to the record key (2, F, 20, 7).
    return NodeKvHelper::MetaBase::LocalMetadataKeyFromIndex(key);
}

FileId FileMetadataKvHelper::GetFileId(const ConstTuple& key) const
{
    return NodeKvHelper::MetaBase::GetFileId(key);
}

bool FileMetadataKvHelper::IsMetadataKey(const ConstTuple& key) const
{
    return NodeKvHelper::MetaBase::IsMetadataKey(key);
}

bool FileMetadataKvHelper::IsGlobalMetadataKey(const ConstTuple& key) const
{
    return NodeKvHelper::MetaBase::IsGlobalMetadataKey(key);
}

bool FileMetadataKvHelper::IsLocalMetadataKey(const ConstTuple& key) const
{
    return NodeKvHelper::MetaBase::IsLocalMetadataKey(key);
}

std::function<bool(const ConstTuple&)> FileMetadataKvHelper::GetMetadataNotificationFilter() const
{
    // Captures a copy of the shared pointer rather than `this`, which keeps the node helper alive
    // for as long as an observer holds the predicate.
    return [helper = nodeKvHelper](const ConstTuple& key) {
        return helper->GetMetaHelper().IsMetadataKey(key);
    };
}

Tuple FileMetadataKvHelper::MakeMetadataValue(const FileMetadata& metadata) const
{
    return nodeKvHelper->GetMetaHelper().MakeMetadataValue(metadata);
}

FileMetadata FileMetadataKvHelper::ParseMetadataValue(const ConstTuple& value) const
{
    return nodeKvHelper->GetMetaHelper().ParseMetadataValue(value);
}
