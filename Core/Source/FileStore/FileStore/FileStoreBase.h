#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "FileStore/FileStore/RequestOptions.h"

#include <cstdint>

namespace FileStore {

// The data operations of a file store: reading and writing byte ranges of files, resizing,
// deleting and flushing them. Served by the "FileStore" actor over the block-store chain and by
// the in-memory file store; callers reach them by method calls and await the answer. Failures
// travel back as exceptions, never as results.
//
// The operations keep this order: the dispatch of method calls relies on it.
class FileStoreBase
{
public:
    enum class PutOutcome : std::int32_t
    {
        // No pin was asked.
        NotPinned = 0,
        // A pin was asked and the written blocks are pinned.
        Pinned = 1,
        // A pin was asked and the chain did not pin the written blocks.
        PinFailed = 2,
    };

    virtual ~FileStoreBase() = default;

    // Reads up to the buffer's size from `offset` into the buffer. Returns the bytes of the
    // buffer that hold file data: they start at the buffer's data and cover the part of
    // [offset, offset + buffer size) below the file size (none at or past the end, and the
    // buffer is then untouched). Bytes never written read as zeros. Throws InvalidKeyException
    // "Invalid key." for a file without metadata.
    virtual MemRange Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                         const SecureString& key, const RequestOptions& options) = 0;
    // Writes `data` at `offset`, extending the file with zeros when the offset lies past its
    // end. Empty data writes nothing but still extends the file to `offset` and refreshes its
    // update time. With RequestOption::Pin the outcome is never NotPinned.
    virtual PutOutcome Put(const INodeId& id, MemRange data, std::uint64_t offset,
                           const SecureString& key, const RequestOptions& options) = 0;
    // Removes the file's data and data metadata; an unknown file is no error.
    virtual void Delete(const FileId& id) = 0;
    // Shortens the file or extends it with zeros.
    virtual void SetEndOfFile(const INodeId& id, std::uint64_t size, const SecureString& key) = 0;
    // Sets the update time (nanoseconds since the Unix epoch). Throws InvalidKeyException for a
    // file without metadata.
    virtual void SetUpdateTime(const INodeId& id, std::uint64_t time, const SecureString& key) = 0;
    // Pass the flush down the block-store chain, for every file or for the listed ones.
    virtual void FlushAll() = 0;
    virtual void Flush(const VecINodeIds& ids) = 0;
    // The file's size as the file node manager's GetFileMetadata sees it (0 for a file without
    // metadata) into `*size`, then, unless it lies below `offset`, Get's read: one call where a
    // reader would make those two, the read served right after the look-up. Returns Get's range,
    // or an empty one at the buffer's data (the buffer untouched) when nothing is read; throws
    // what either of the two throws. REQUIRES: `size` is not null.
    virtual MemRange GetWithinSize(const INodeId& id, BasicMutableBuffer* out,
                                   std::uint64_t offset, const SecureString& key,
                                   const RequestOptions& options, std::uint64_t* size) = 0;
};

} // namespace FileStore
