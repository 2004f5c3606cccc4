#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "Metadata/AttributeVisibility.h"
#include "Metadata/DataStream/DataStreamReaderBase.h"
#include "Metadata/DataStream/DataStreamWriterBase.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapperBase.h"

#include <memory>
#include <string>
#include <vector>

// The extended attributes of file-system nodes: named byte values kept as attribute records of
// the metadata store, one record per name and visibility. Every read and write sees only the
// records that this client may see (IsAttributeVisible with the manager's node id and the
// provider's system kind). Every change is one write batch, committed before the call returns;
// a failing change commits nothing.
//
// Used on the fiber of the file-system actor that owns it, one call at a time; no locks. The
// store and the key/value helper are not owned and must outlive the manager.
class FileAttributeManager
{
public:
    // `nodeId` is this client's node id; NodeId::MaxValue() means not set, and then every call
    // that filters by visibility throws InvalidStateException "Node ID is not set - it's
    // required for attribute visibility filtering.".
    FileAttributeManager(TupleKeyStore* store, std::unique_ptr<SystemVisibilityProvider> provider,
                         const FileAttributeKvHelperWrapperBase* helper,
                         std::unique_ptr<DataStreamReaderBase> reader,
                         std::unique_ptr<DataStreamWriterBase> writer, NodeId nodeId);
    ~FileAttributeManager();

    FileAttributeManager(const FileAttributeManager&) = delete;
    FileAttributeManager& operator=(const FileAttributeManager&) = delete;

    // Each visible name once, in key order, with the size of its first visible record. Reads
    // no value bytes.
    ListAttrResult ListAttributes(const FileId& node) const;

    // Reads the first visible record of the name into *out: the bytes from params.position on,
    // all of them or (with GetAttrParams::LimitToBuffer) at most out's current size; out is left
    // exactly as long as the bytes read. A position at or past the end of the value reads no
    // bytes. False, with out emptied, when no record of the name is visible. Throws
    // InvalidArgumentException for an empty name.
    bool GetAttribute(const LinkId& link, const FileId& node, const GetAttrParams& params,
                      MutableBuffer* out) const;
    // GetAttribute answered from records read ahead with the entry instead of a read of the
    // store: the same answer that GetAttribute gave when they were read. REQUIRES: readAhead
    // was read (its `read` is set) with params.name among its names.
    bool GetAttribute(const LinkId& link, const NamedAttributeRecords& readAhead,
                      const GetAttrParams& params, MutableBuffer* out) const;

    // Every record of the node, visible or not, with its stored visibility and its plaintext:
    // what SetAttributes writes back unchanged onto another node.
    std::vector<FsEntryAttributeData> GetAttributes(const LinkId& link, const FileId& node) const;

    // Writes the value under the resolved visibility (GetVisibility) and deletes the other
    // visible records of the name; records of the name that this client cannot see and records
    // of other names are left as they are. Throws InvalidArgumentException for an empty name,
    // InvalidStateException "Can not create an attribute that already exists." (CreateOnly) or
    // "Can not replace a non-existent attribute." (ReplaceOnly); nothing is committed then.
    SetAttrResult SetAttribute(const LinkId& link, const FileId& node, const SetAttrParams& params,
                               const MemRange& value, const SetAttributeHints& hints) const;

    // SetAttribute of each element in order (its name, its visibility, no flags, position 0),
    // each its own commit; a failure stops there and leaves the earlier ones written.
    std::vector<SetAttrResult> SetAttributes(const LinkId& link, const FileId& node,
                                             const std::vector<FsEntryAttributeData>& attributes,
                                             const SetAttributeHints& hints) const;

    // Deletes every visible record of the name, whatever its visibility; commits nothing when
    // there is none. Throws InvalidArgumentException for an empty name.
    RemoveAttrOutcome RemoveAttribute(const FileId& node, const std::string& name) const;

    // Deletes every attribute record of the node, visible or not (the node is going away).
    void RemoveAllAttributes(const FileId& node) const;

    // A notification for each changed attribute record that this client sees.
    std::vector<std::unique_ptr<FsNotification>>
    GetNotifications(const MetaStoreTransaction& changes) const;

    // The visibility a record written with `requested` gets: from the name for 0, this node's
    // id for 1, `requested` itself otherwise.
    AttributeVisibility GetVisibility(const std::string& name, AttributeVisibility requested) const;

private:
    void CheckNodeId() const;
    bool IsVisible(AttributeVisibility visibility) const;
    // When the record is visible: its value read as GetAttribute reads it into *out, and true.
    bool ReadIfVisible(const LinkId& link, const ConstTuple& key, const ConstTuple& value,
                       const GetAttrParams& params, MutableBuffer* out) const;
    // The records of the node in key order: all of them for an empty name, else those of the
    // name.
    std::unique_ptr<TupleIterator> QueryAttributes(const FileId& node,
                                                   const std::string& name) const;
    void ReadAttributeValue(AttributeContent& value, const GetAttrParams& params,
                            MutableBuffer* out) const;

    TupleKeyStore* store;
    std::unique_ptr<SystemVisibilityProvider> provider;
    const FileAttributeKvHelperWrapperBase* helper;
    std::unique_ptr<DataStreamReaderBase> reader;
    std::unique_ptr<DataStreamWriterBase> writer;
    NodeId nodeId;
};
