#pragma once

#include "Common/FileId/FileId.h"
#include "Metadata/FileMetadata.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectLayout/BasePointer.h"

#include <boost/container/small_vector.hpp>

#include <memory>
#include <optional>

class TupleWriteBatch;

// The size and time records of one file node: its global record and the local records of the
// client nodes whose changes have not become global yet.
struct FileNodeMetadataRecords
{
    struct LocalRecord
    {
        NodeId node;
        FileMetadata metadata;

        friend bool operator==(const LocalRecord&, const LocalRecord&) = default;
    };

    // Loaded records stand in ascending node order; a record added by an update is appended.
    // A file rarely has more than one.
    boost::container::small_vector<LocalRecord, 1> localRecords;
    FileMetadata globalMetadata;

    friend bool operator==(const FileNodeMetadataRecords&,
                           const FileNodeMetadataRecords&) = default;
};

namespace FileStore {

// The file node operations that the file store serves to the file-system actor and the block
// cache: creating, deleting and looking up file nodes, applying metadata changes and dropping
// cached record sets.
class FileNodeManagerBase
{
public:
    virtual ~FileNodeManagerBase() = default;

    // The file's effective metadata: this node's local record, else the global record. False
    // when the file has no global record; `metadata` is then untouched. A null `metadata` only
    // asks whether the file exists.
    virtual bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) = 0;
    // Records a new, empty file.
    virtual void Create(const FileId& id) = 0;
    // As Create, but the file's records go into `batch`, which the caller commits, so that they
    // are stored in one step with what the batch holds already. The file counts as created here
    // at once (its record set may be cached): a caller whose commit fails must drop it again
    // with InvalidateCache.
    virtual void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch) = 0;
    // Removes every metadata record of the file node.
    virtual void Delete(const FileId& id) = 0;
    // Records a copied or external file with the given metadata and base pointer.
    virtual void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                                    const ObjectLayout::BasePointer& basePointer) = 0;
    // Drops the files' cached record sets; the store is not touched.
    virtual void InvalidateCache(const VecINodeIds& ids) = 0;
    // Applies a change to this node's local record. Throws InvalidArgumentException for a
    // truncation and InvalidKeyException when the file has no global record.
    virtual void UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) = 0;
    // Applies a change to the global record. Throws InvalidKeyException when the file has none.
    virtual void UpdateGlobalMetadata(const INodeId& id,
                                      const FileMetadataOperation& operation) = 0;
    virtual void ClearLocalMetadata() = 0;
    // Whether the file's record set is cached; a hit counts as a use.
    virtual bool IsCached(const INodeId& id) = 0;
};

} // namespace FileStore

// The file node operations with the whole record set of a file.
class FileNodeManagerExtended : public FileStore::FileNodeManagerBase
{
public:
    // The file's record set, from the cache or the store; none when it has no global record.
    virtual std::optional<FileNodeMetadataRecords> GetAllMetadataRecords(const INodeId& id) = 0;
    // A shortening seen by this node alone until its global update (`operation`, which must carry
    // the truncation flag) is applied: this node's local record takes the operation's times and
    // its size, smaller than the global one's. Throws InvalidArgumentException for an operation
    // without the flag and InvalidKeyException when the file has no global record.
    virtual void TruncateLocalMetadata(const INodeId& id,
                                       const FileMetadataOperation& operation) = 0;
    // Puts the day of an access onto the file's global record in one step, over the record as it
    // stands then, and changes nothing else of it: a reader must not carry back the size and
    // times it looked at, which an update may have replaced since. Only a day later than the
    // stored one is written. False when nothing was written: the day is not later, or the file
    // has no global record (deleted meanwhile), which is no error for a reader.
    virtual bool RecordAccessDay(const INodeId& id, const TieringData& access) = 0;
};
