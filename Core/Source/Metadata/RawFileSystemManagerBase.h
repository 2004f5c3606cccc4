#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Tuple/Tuple.h"

#include <boost/uuid/uuid.hpp>

#include <string>
#include <vector>

// One entry of a subtree as EnumerateSubtree yields it: the id, the type and the forward record
// (key and value, still encrypted) of the entry. The parent id and name are left empty by the
// raw managers from version 4. Version 3 keeps an entry's shares and its parent in a backward
// record of its own: there the parent, bwdKey and sharedTo come from that record (empty when the
// entry has none) and the value stays empty.
struct SubtreeEntry
{
    FileId id;
    FileId parentId;
    FsEntry::Type type{};
    std::string name;
    Tuple key;
    Tuple value;
    Tuple bwdKey;
    std::vector<boost::uuids::uuid> sharedTo;
};

// One forward record of a directory, still encrypted. nameIv is the first 8 bytes of the name
// HMAC followed by 4 zero bytes. Layouts with one id per entry report it as both ids.
struct RawChildEntry
{
    MutableBuffer encryptedName;
    std::string nameIv;
    LinkId linkId;
    FileId fileId;
    FsEntry::Type type{};
};

// Reads and walks the directory tree from the forward and backward records of the metadata store
// without any key: ids, types and the stored (encrypted) bytes only, so that it can serve beneath
// the crypto layer. Used on the fiber of the actor that owns it, one call at a time; no locks.
// Lookups that find nothing answer false, an empty list or nil ids; store errors pass through.
class RawFileSystemManagerBase
{
public:
    struct FsEntryResult
    {
        FileId id;       // nil when the entry has no backward record
        FileId parentId; // nil when not found
        FsEntry::Type type{};
        bool iteratorFlag = false; // the store iterator's status mark for the read
    };

    struct ListChildrenResult
    {
        std::vector<RawChildEntry> entries; // in key order (the byte order of the name HMACs)
        bool iteratorFlag = false;
    };

    virtual ~RawFileSystemManagerBase() = default;

    // Every entry of the subtree, root included, children before their directory and the root
    // last; each entry's id is its file id. root is the entry's file id or its link id (the
    // same id up to version 10); without rootParent its parent is read from the backward record,
    // which from version 11 only the link id finds. Empty when no child record of the parent
    // carries root. Throws InvalidKeyException "Invalid key." when the parent must be read and
    // there is no backward record. A directory met twice (damaged records) is listed but not
    // walked again, so the walk always ends.
    virtual std::vector<SubtreeEntry> EnumerateSubtree(const FileId& root,
                                                       const FileId* rootParent) const = 0;

    // Deletes the entry's forward record in one batch.
    virtual void DeleteSubtreeEntry(const SubtreeEntry& entry) = 0;

    // Whether id lies strictly below root, climbing the backward records (ids as they are keyed
    // by: the link ids from version 11). A cycle of damaged records answers false with a
    // warning. Throws InvalidKeyException "Invalid key." when a record on the way up is missing.
    virtual bool IsInSubtree(const FileId& root, const FileId& id) const = 0;

    // The entry's parent and, for each output that is not null, its name IV (12 bytes), its
    // encrypted name and its encrypted forward key. False when the entry has no backward record.
    virtual bool ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                               MutableBuffer* encryptedName, MutableBuffer* encryptedFwdKey) = 0;

    virtual ListChildrenResult ListChildren(const FileId& directory) = 0;

    virtual FsEntryResult ReadFsEntry(const FileId& id) const = 0;

    // Both outputs are required. False when the entry has no backward record.
    virtual bool GetEntryParentAndType(const FileId& id, FileId* parentId, FsEntry::Type* type) = 0;
};
