#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/FileMetadata.h"
#include "Metadata/KvHelpers/LayoutInfo.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "ObjectLayout/BasePointer.h"
#include "ObjectLayout/Pointer.h"

#include <cstdint>
#include <optional>

// Metadata records: the global record (2, FileId, 20) and the local records (2, FileId, 20,
// uint32 NodeId) of a file, with the local metadata index (128, NodeId, FileId). The value holds
// the root pointer (element 0), the external part and the FileMetadata in the layout of the
// filespace version (the derived classes). Values are written as partial values, so that each
// writer changes only its own elements. Stateless.
//
// Values are read by element index without kind checks: a value shorter than its version's
// layout throws std::out_of_range "elementIndex too big".
class NodeKvHelper::MetaBase
{
public:
    virtual ~MetaBase() = default;

    // The metadata tests check the element count first: a short key is no metadata key.
    static bool IsMetadataKey(const ConstTuple& key);
    static bool IsGlobalMetadataKey(const ConstTuple& key);
    static bool IsLocalMetadataKey(const ConstTuple& key);
    static Tuple MakeGlobalMetadataKey(const FileId& id);
    static Tuple MakeLocalMetadataKey(const FileId& id, NodeId node);
    static FileId GetFileId(const ConstTuple& key);
    // Element 3 of a local key; 0 for a key of fewer than four elements.
    static NodeId GetNodeId(const ConstTuple& key);
    // The global record and every local record of the file.
    static TupleRange MakeMetadataRange(const FileId& id);
    // The whole node key space.
    static TupleRange MakeNodeSpaceRange();
    // The index record (128, NodeId, FileId) with an empty value for a local metadata key; an
    // empty key and value for any other key.
    static KeyValue CreateLocalMetadataIndex(const ConstTuple& key);
    // The local metadata key of an index key; the empty tuple when element 0 is not 128.
    static Tuple LocalMetadataKeyFromIndex(const ConstTuple& indexKey);
    // The index records of the node.
    static TupleRange MakeLocalMetadataIndexRange(NodeId node);
    // The root pointer of a metadata value: none for an empty value or an __empty__ element 0,
    // else element 0 read as P.
    static std::optional<ObjectLayout::Pointer> ParseRootPointerValue(const ConstTuple& value);

    // The value pattern that writes the external part. Throws FilespaceVersionException below
    // filespace version 9.
    virtual Tuple MakeExternalMetadataValue(const ObjectLayout::BasePointer& basePointer,
                                            const ExternalFileMetadata& metadata) const = 0;
    // The value pattern that writes the FileMetadata and keeps the other elements.
    virtual Tuple MakeMetadataValue(const FileMetadata& metadata) const = 0;
    virtual FileMetadata ParseMetadataValue(const ConstTuple& value) const = 0;
    virtual std::uint8_t GetExternalFileType(const ConstTuple& value) const = 0;
    virtual ObjectLayout::BasePointer ParseBasePointer(const ConstTuple& value) const = 0;
    virtual ExternalFileMetadata ParseExternalMetadata(const ConstTuple& value) const = 0;
    // Root pointer, base pointer and external part; an empty value gives none of them.
    virtual LayoutInfo ParseLayoutValue(const ConstTuple& value) const = 0;
    // Replaces the FileMetadata elements of a stored value in place.
    virtual void UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const = 0;
    // The linked-file record of a file whose metadata carries a single-object base pointer;
    // an empty key and value otherwise.
    virtual KeyValue MakeLinkedFileIndex(const ConstKeyValue& record) const = 0;
};
