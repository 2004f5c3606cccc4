#pragma once

#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/Interval.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Cache/Interfaces/TruncateRequest.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/FileTooBigException.h"
#include "Metadata/FileMetadataOperation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The records a file store passes between the byte ranges of files and the block-store chain.
//
// Block indexes: 0 to 4294967293 name data blocks; 4294967294 (-2 as int32) is the
// metadata-only pseudo-block that carries a FileMetadataOperation without data; 4294967295 (-1)
// never names a block and ends a BlockInterval that covers every block of a file.
namespace FileStore {

// A half-open range [first, end) of byte offsets of a file. An end of 0 marks the empty range.
using OffsetInterval = Interval<std::uint64_t>;

// The last index of a data block; a byte range that needs a higher one is too big for a file.
inline constexpr std::uint32_t LastDataBlockIndex = 4294967293u;
inline constexpr std::uint32_t MetadataBlockIndex = 4294967294u;

// Thrown, wrapped, with "File size limit exceeded." when a byte range maps to a block index
// past LastDataBlockIndex.
using ::FileTooBigException;

// Blocks owned by the caller: moved, never copied.
using BlockStore::BlockVector;
// Blocks borrowed from a BlockVector or from the memory cache, in ascending block index.
using BlockConstPointerVector = std::vector<const BlockStore::Block*>;

// The block read request, as the file store fills it: the file's ExtendedObjectId (with the
// store's snapshot id, or -1), the block interval, the flag word (PIN_BLOCKS when the caller
// asked to pin, NO_PREFETCH_FEED for reads that must not feed the prefetchers), the file's size in
// blocks and the access key; every other field zero.
using GetRequest = BlockStore::GetRequest;
// One request per block to fetch.
using GetRequestPtrs = std::vector<std::shared_ptr<BlockStore::GetRequest>>;

// A read, prepared: the operation restating the file's current metadata (update time, creation
// time, block size and file size both equal to the size, tiering data) and the blocks to read,
// none when no block has to be read.
struct PreparedGetOperation
{
    FileMetadataOperation operation;
    std::optional<GetRequest> request;
};

// A write, prepared: the metadata the write leaves behind and the request to send down the chain.
struct PreparedPutOperation
{
    FileMetadataOperation operation;
    BlockStore::PutRequest request;
};

// A shortening end of file, prepared: its metadata change and the truncation to send.
struct PreparedTruncateOperation
{
    FileMetadataOperation operation;
    BlockStore::TruncateRequest request;
};

} // namespace FileStore
