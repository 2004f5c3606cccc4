#pragma once

#include "BlockStore/Common/AuxData.h"
#include "BlockStore/Common/BlockBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct FileMetadataOperation;

namespace BlockStore {

// One block of a file as it travels between the stages of the block-store chain: its number in
// the file and its buffer. Blocks move between stages inside messages; moving a block hands the
// buffer over and leaves index -1 behind, so a slot moved out twice is detectable. Copying copies
// the buffer into a new pooled allocation. Not thread-safe.
struct Block
{
    // The index of a block whose buffer was moved out.
    static constexpr std::int32_t MovedOutIndex = -1;
    // The index of the metadata-only block: a file-metadata change in its aux area, no data.
    static constexpr std::int32_t MetadataIndex = -2;
    // The aux entry of a block read from an external file (data outside the filespace's own
    // objects, never encrypted), whose missing "iv" and "tag" are therefore no sign of tampering.
    // Only the log store sets it, and it drops it from every block read from an object, so that
    // stored bytes can never claim it.
    static constexpr const char* ExternalDataKey = "external";

    Block() = default;
    Block(std::int32_t index, BlockBuffer buffer)
        : index(index)
        , buffer(std::move(buffer))
    {}
    Block(const Block&) = default;
    Block& operator=(const Block&) = default;
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;

    // A shared block whose raw buffer is exactly `rawSize` bytes; the aux area keeps whatever the
    // pooled memory held, because the caller fills the whole raw buffer. Throws as
    // BlockBuffer::AllocateRawBuffer.
    static std::shared_ptr<Block> CreateShared(std::int32_t index, std::size_t rawSize);
    // A shared block of `dataSize` data bytes (not initialised) with a zeroed aux area.
    static std::shared_ptr<Block> CreateSharedForData(std::int32_t index, std::size_t dataSize);

    // The entries of the aux area; empty when the buffer is not allocated. Throws as
    // AuxDataHelper::Parse.
    AuxData GetAuxData() const;
    // Replaces the aux area by the encoding of `entries` (an empty map zeroes it), written with
    // the buffer's current raw size; allocates a buffer of data size 0 first when unallocated.
    // An encoding longer than 1024 bytes throws std::out_of_range and leaves the aux area zeroed.
    void SetAuxData(const AuxData& entries);

    // Whether the buffer is allocated and its entries hold "metadata".
    bool HasMetadataOperation() const;
    // Parses the "metadata" entry into `operation` and returns true; false (and `operation`
    // untouched) when there is none, also for an unallocated buffer.
    bool GetMetadataOperation(FileMetadataOperation& operation) const;
    // The same from entries already parsed (GetAuxData), for callers that read others too.
    static bool GetMetadataOperation(const AuxData& entries, FileMetadataOperation& operation);
    // Sets "metadata" to the serialised operation, keeping the other entries. Throws
    // AssertionFailedException for an operation with the truncate flag set.
    void SetMetadataOperation(const FileMetadataOperation& operation);
    // Drops "metadata" and rewrites the aux area, returning true; false (nothing written) when
    // there was none.
    bool RemoveMetadataOperation();

    // Sets ExternalDataKey, keeping the other entries. Throws as GetAuxData and SetAuxData.
    void MarkExternalData();
    // Drops ExternalDataKey and rewrites the aux area, returning true; false (nothing written)
    // when there was none, also for an unallocated buffer. Throws as GetAuxData.
    bool UnmarkExternalData();

    std::int32_t index = MovedOutIndex;
    BlockBuffer buffer;

private:
    // Drops the entry and rewrites the aux area; false (nothing written) when there was none.
    bool RemoveAuxEntry(const char* key);
};

using BlockVector = std::vector<Block>;

} // namespace BlockStore
