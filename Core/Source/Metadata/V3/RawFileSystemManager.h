#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Metadata/RawFileSystemManagerBase.h"

#include <string>
#include <vector>

class TupleKeyStore;

namespace V3 {

// The raw manager of filespace version 3: reads and removes the path records of key space 3 (see
// V3::PathKvHelper) without any key, so that subtrees can be walked and purged and an entry's
// parent found also where the entries' keys are not to be had. The key chain climbs to an
// entry's ancestors through TryGetParentKeyInfo. The store is borrowed and must outlive the
// manager; no state is kept between calls. Malformed records fail with KeyValueParseException;
// missing ones answer an empty list or false.
class RawFileSystemManager : public RawFileSystemManagerBase
{
public:
    explicit RawFileSystemManager(TupleKeyStore& store);

    // Every entry of the subtree that the forward records lead to, children before their
    // directory and the root last. Each entry carries its forward key and, when its backward
    // record names the same parent, that parent, its backward key and its sharedTo list; an
    // entry whose backward record names another parent (a stale forward record) is left out,
    // though what lies below it is still listed. The value stays empty. Without rootParent the
    // root's parent is read from its backward record; empty when there is none or when no
    // forward record of the parent leads to root. A directory met a second time (damaged
    // records) is listed but not walked again, so the walk ends; the walk keeps its own stack.
    std::vector<SubtreeEntry> EnumerateSubtree(const FileId& root,
                                               const FileId* rootParent) const override;

    // One batch: the forward record, the backward record when the entry has one, and the link
    // record of a symbolic link.
    void DeleteFsEntry(const SubtreeEntry& entry);
    // DeleteFsEntry.
    void DeleteSubtreeEntry(const SubtreeEntry& entry) override;

    // Throws NotImplementedException: this layout keeps no record that answers it.
    bool IsInSubtree(const FileId&, const FileId&) const override
    {
        THROW_EXCEPTION(NotImplementedException());
    }

    // The entry's parent, the IV its name and key were encrypted with, the encrypted name and the
    // wrapped entry key (empty when the record has none), each into its output when that is not
    // null. False, the outputs untouched, when the entry has no backward record.
    bool TryGetParentKeyInfo(const FileId& id, FileId* parentId, std::string* iv,
                             MutableBuffer* encryptedName, MutableBuffer* wrappedKey) const;
    // TryGetParentKeyInfo.
    bool ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                       MutableBuffer* encryptedName, MutableBuffer* encryptedFwdKey) override;

    // The directory's forward records in key order, nothing decrypted: each entry's IV, its
    // encrypted name, its id (as both ids) and its type. The flag is always false.
    ListChildrenResult ListDirRecords(const FileId& directory) const;
    // ListDirRecords.
    ListChildrenResult ListChildren(const FileId& directory) override;

    // Throws NotImplementedException.
    FsEntryResult ReadFsEntry(const FileId& id) const override;

    // The parent from the backward record and the type from the first forward record of that
    // parent that leads to the entry. False when the entry has no backward record, or when no
    // forward record of its parent leads to it (the type output then holds the type of the last
    // record read). Both outputs are required.
    bool TryGetFsEntryType(const FileId& id, FileId* parentId, FsEntry::Type* type) const;
    // TryGetFsEntryType.
    bool GetEntryParentAndType(const FileId& id, FileId* parentId, FsEntry::Type* type) override;

private:
    TupleKeyStore& store;
};

} // namespace V3
