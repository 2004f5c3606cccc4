#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/RawFileSystemManagerBase.h"

class TupleKeyStore;

// The raw manager of filespace versions 4 and later over the metadata store and the node helpers
// of the filespace version, both owned by the caller and outliving the manager. It keeps no
// state between calls; every read uses a fresh iterator, so a walk sees the records as the store
// returns them while it goes.
class RawFileSystemManagerCommon : public RawFileSystemManagerBase
{
public:
    RawFileSystemManagerCommon(TupleKeyStore& store, const NodeKvHelper& helper);

    // Iterative, with a visited set: damaged records can form a cycle, and fibers run on small
    // stacks. Children are read under a directory's link id, where creation registers them.
    std::vector<SubtreeEntry> EnumerateSubtree(const FileId& root,
                                               const FileId* rootParent) const override;
    void DeleteSubtreeEntry(const SubtreeEntry& entry) override;
    // Iterative, with a visited set: a cycle in the backward records ends the climb with false.
    bool IsInSubtree(const FileId& root, const FileId& id) const override;
    ListChildrenResult ListChildren(const FileId& directory) override;
    FsEntryResult ReadFsEntry(const FileId& id) const override;
    bool GetEntryParentAndType(const FileId& id, FileId* parentId, FsEntry::Type* type) override;

    // The entry's parent from its first backward record. Throws InvalidKeyException "Invalid
    // key." when there is none.
    FileId GetParentId(const FileId& id) const;

    // Fills out (required) from one forward record. Throws std::out_of_range or
    // KeyValueParseException when the record lacks an element.
    void ParseChildRecord(const ConstTuple& key, const ConstTuple& value, RawChildEntry* out) const;

protected:
    TupleKeyStore& GetStore() const { return store; }
    const NodeKvHelper& GetHelper() const { return helper; }

private:
    TupleKeyStore& store;
    const NodeKvHelper& helper;
};
