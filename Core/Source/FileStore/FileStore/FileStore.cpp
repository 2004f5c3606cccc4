/*
 * Translates reads, writes, truncations and time changes given in bytes into block requests, and
 * copies block contents back into a reader's buffer. It sends no block request itself: the Prepare
 * methods return the request together with the metadata operation that belongs to it, for the
 * caller to pass on. A read is set up by PrepareGetRequest, filled by ProcessCachedBlocks and
 * ProcessFetchedBlocks, and ended by FinishGetOperation. A write that cuts through blocks first
 * needs the old ones named by CreatePartialBoundaryRequests. Metadata is looked up and changed
 * through fileNodeManager. Intervals include their first element and exclude their end.
 */
#include "FileStore/FileStore/FileStore.h"

#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "BlockStore/Common/OffsetToBlockUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/ClockUtils.h"
#include "Metadata/TieringData/Builder/TieringDataBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace FileStoreLocal {

// The tiering data a read and a write record.
constexpr bool TieringForRead = false;
constexpr bool TieringForWrite = true;

// Without the check the cast would wrap: a quotient of 4294967296 would become block 0 and address
// the wrong data. The limit on data blocks is a separate check, in CheckBlockId.
std::uint32_t CheckedBlockIndex(std::uint64_t quotient)
{
    if (quotient > std::numeric_limits<std::uint32_t>::max())
    {
        THROW_EXCEPTION(FileTooBigException(), quotient);
    }
    return static_cast<std::uint32_t>(quotient);
}

// A view of `length` bytes of `out` from `offset`. Throws InvalidArgumentException when they do
// not lie inside it: a short caller buffer must fail, not be written past.
BasicMutableBuffer SubBuffer(BasicMutableBuffer* out, std::uint64_t offset, std::uint64_t length)
{
    // The length is compared with what is left after the offset, because offset + length could
    // wrap round and pass. The subtraction cannot wrap, as the offset has been tested just before.
    if (out == nullptr || offset > out->GetSize() || length > out->GetSize() - offset)
    {
        THROW_EXCEPTION(InvalidArgumentException("Output buffer too small"), offset, length);
    }
    return BasicMutableBuffer(out->GetData() + offset, static_cast<std::size_t>(length));
}

} // namespace FileStoreLocal

namespace FileStore {

FileStore::FileStore(std::unique_ptr<FileNodeManagerExtended> manager,
                     std::shared_ptr<TieringDataBuilderBase> tieringDataBuilder,
                     const Settings& settings, Logger* logger, NodeId nodeId,
                     std::int32_t snapshotId)
    : nodeId(nodeId)
    , snapshotId(snapshotId)
    , blockSize(BlockStore::BlockBuffer::GetBlockDataSize())
    , fileNodeManager(std::move(manager))
    , logger(logger)
    , settings(settings)
    , tieringDataBuilder(std::move(tieringDataBuilder))
{
    // The builder is tested through `this` because the parameter of the same name hides the member
    // and is empty after the move. A block size of zero must not get through: the offset
    // calculations divide by it.
    if (blockSize == 0 || !fileNodeManager || !this->tieringDataBuilder)
    {
        THROW_EXCEPTION(InvalidArgumentException(), blockSize);
    }
}

FileStore::~FileStore() = default;

std::uint64_t FileStore::Now()
{
    return static_cast<std::uint64_t>(NowNanoseconds());
}

bool FileStore::GetMetadata(const INodeId& id, FileMetadata* out) const
{
    PROFILE_FUNCTION();
    return fileNodeManager->GetFileMetadata(id, out);
}

FileMetadata FileStore::GetExistingMetadata(const INodeId& id) const
{
    FileMetadata metadata;
    if (!GetMetadata(id, &metadata))
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    return metadata;
}

std::uint64_t FileStore::GetFileSize(const INodeId& id, bool mustExist) const
{
    PROFILE_FUNCTION();
    FileMetadata metadata;
    if (GetMetadata(id, &metadata))
    {
        return metadata.size;
    }
    if (mustExist)
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    // A file without a record counts as empty, which lets CreatePartialBoundaryRequests conclude
    // that there are no old blocks to fetch.
    return 0;
}

std::uint32_t FileStore::SizeInBlocks(std::uint64_t fileSize) const
{
    return BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks(fileSize, blockSize);
}

// For a blockSize of 4096 the range 5000 to 9000 gives blocks 1 to 3, so blocks 1 and 2: 5000 /
// 4096 is 1, and 9000 / 4096 is 2 with a remainder, rounded up to 3. An empty range inside a block
// still gives that block (5000 to 5000 becomes 1 to 2), while one on a block boundary gives none.
BlockInterval FileStore::ToBlockRangeChecked(const OffsetInterval& range, std::uint64_t blockSize)
{
    PROFILE_FUNCTION();
    // Rounded up without forming end + blockSize - 1, which overflows near the top of the range.
    const std::uint64_t endQuotient = range.end / blockSize + (range.end % blockSize != 0 ? 1 : 0);
    return BlockInterval{FileStoreLocal::CheckedBlockIndex(range.first / blockSize),
                         FileStoreLocal::CheckedBlockIndex(endQuotient)};
}

void FileStore::CheckBlockId(std::uint32_t blockId)
{
    if (blockId > LastDataBlockIndex)
    {
        THROW_EXCEPTION(FileTooBigException(), blockId);
    }
}

BlockInterval FileStore::ToValidatedBlockInterval(const OffsetInterval& range) const
{
    if (range.end == 0)
    {
        return {};
    }
    const BlockInterval blocks = ToBlockRangeChecked(range, blockSize);
    CheckBlockId(blocks.first);
    if (!blocks.IsEmpty())
    {
        // The end is one past the last block, so the last block itself is tested; testing the end
        // would refuse a range that finishes exactly with the last permitted block.
        CheckBlockId(blocks.end - 1);
    }
    return blocks;
}

// Metadata handed in saves the lookup; without it the file must exist, or InvalidKeyException is
// thrown. The result holds the metadata operation in any case, but a request only when there are
// blocks to read, so a read at or past the end of the file yields no request.
PreparedGetOperation FileStore::PrepareGetRequest(const INodeId& id, std::uint64_t offset,
                                                  std::size_t size, const SecureString& key,
                                                  const RequestOptions& options,
                                                  std::optional<FileMetadata> metadata) const
{
    PROFILE_FUNCTION();
    if (!metadata)
    {
        metadata = GetExistingMetadata(id);
    }
    BlockInterval blocks;
    if (offset < metadata->size)
    {
        // Limits the read to the file: 1000 bytes asked for at offset 9500 of a 10000-byte file
        // become 500. Because the length is cut first, offset + length cannot overflow.
        const std::uint64_t length = std::min<std::uint64_t>(size, metadata->size - offset);
        blocks = ToValidatedBlockInterval(OffsetInterval{offset, offset + length});
    }
    PreparedGetOperation prepared{FileMetadataOperation(metadata->creationTime,
                                                        metadata->updateTime, metadata->size,
                                                        metadata->size, metadata->tieringData),
                                  CreateGetRequest(id, key, options, metadata->size, blocks)};
    return prepared;
}

std::optional<GetRequest> FileStore::CreateGetRequest(const INodeId& id, const SecureString& key,
                                                      const RequestOptions& options,
                                                      std::uint64_t fileSize,
                                                      const BlockInterval& blocks) const
{
    PROFILE_FUNCTION();
    if (blocks.IsEmpty())
    {
        return std::nullopt;
    }
    std::uint32_t flags = 0;
    if (options.Has(RequestOption::Pin))
    {
        if (!IsLive())
        {
            THROW_EXCEPTION(InvalidArgumentException("Pinning not supported for snapshots"), id);
        }
        flags = GetRequest::PIN_BLOCKS;
    }
    return GetRequest(ExtendedObjectId(id, snapshotId), blocks, flags, SizeInBlocks(fileSize), key);
}

// Lets the blocks of a read be decoded straight into the reader's buffer, which spares
// CopyFromBlocks the copy. This is an offer only: when the buffer is too small or no whole block
// lies in the range, the request stays as it was and the bytes arrive by copying.
void FileStore::OfferOutput(GetRequest* request, const OffsetInterval& range,
                            BasicMutableBuffer* out) const
{
    if (request == nullptr || out == nullptr || range.first >= range.end ||
        range.end - range.first > out->GetSize())
    {
        return;
    }
    // Only blocks inside the range: the bytes of a block past the end of the read, or of the
    // file, must not land in the reader's buffer.
    const std::uint64_t firstWhole = range.first / blockSize + (range.first % blockSize != 0);
    const std::uint64_t endWhole = range.end / blockSize;
    // The request may cover fewer blocks than the range, so only blocks that both contain are
    // offered.
    const std::uint64_t first = std::max<std::uint64_t>(firstWhole, request->blocks.first);
    const std::uint64_t end = std::min<std::uint64_t>(endWhole, request->blocks.end);
    if (first >= end)
    {
        return;
    }
    // For a blockSize of 4096 and the range 1000 to 13000, blocks 1 and 2 are whole (4096 to
    // 12288). Block 1 then goes to byte 4096 - 1000 = 3096 of the buffer. CopyFromBlocks works out
    // the same place and insists on it.
    request->output = out->GetData() + (first * blockSize - range.first);
    request->outputBlocks =
        BlockInterval{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
    // Sizes left from an earlier use would make CopyFromBlocks take blocks for decoded that are
    // not.
    request->outputSizes.clear();
}

// Fills the start of `out` with the bytes of the range, one block after the other. A block's bytes
// come from its entry in `blocks`, or are in place already when `served` reports a size for it;
// what neither provides is set to zero, so a missing block reads as zeros. The entries must be in
// ascending order of index, because `next` only moves forward.
void FileStore::CopyFromBlocks(const OffsetInterval& range, const BlockConstPointerVector& blocks,
                               BasicMutableBuffer* out, const GetRequest* served) const
{
    PROFILE_FUNCTION();
    if (range.end == 0 || range.first >= range.end)
    {
        return;
    }
    BasicMutableBuffer target = FileStoreLocal::SubBuffer(out, 0, range.end - range.first);
    const BlockInterval indexes = ToValidatedBlockInterval(range);
    std::size_t next = 0;
    std::uint64_t position = 0;
    for (std::uint32_t index = indexes.first; index < indexes.end; ++index)
    {
        // For a blockSize of 4096 and the range 5000 to 9000, block 1 gives shareBegin 5000 and
        // want 8192 - 5000 = 3192, and block 2 gives shareBegin 8192 and want 808. Together these
        // are the 4000 bytes of the range, which `position` counts up.
        const std::uint64_t blockBegin = static_cast<std::uint64_t>(index) * blockSize;
        const std::uint64_t shareBegin = std::max(blockBegin, range.first);
        const std::uint64_t want = std::min(blockBegin + blockSize, range.end) - shareBegin;
        // Entries below this index can never match a later one; an entry above it waits.
        while (next < blocks.size() && blocks[next] != nullptr && blocks[next]->index >= 0 &&
               static_cast<std::uint32_t>(blocks[next]->index) < index)
        {
            ++next;
        }
        std::uint64_t copied = 0;
        if (next < blocks.size() && blocks[next] != nullptr &&
            static_cast<std::uint32_t>(blocks[next]->index) == index)
        {
            const BlockStore::BlockBuffer& buffer = blocks[next]->buffer;
            const std::uint64_t inBlock = shareBegin - blockBegin;
            // A buffer may hold less than a full block. When it ends before the share begins,
            // nothing is copied and the whole share becomes zeros.
            if (buffer.GetSize() > inBlock)
            {
                copied = std::min<std::uint64_t>(buffer.GetSize() - inBlock, want);
                std::memcpy(target.GetData() + position, buffer.GetBegin() + inBlock, copied);
            }
            ++next;
        }
        const std::uint32_t inOutput =
            served == nullptr ? GetRequest::NotInOutput : served->OutputSize(index);
        if (inOutput != GetRequest::NotInOutput)
        {
            const char* place =
                served->output +
                static_cast<std::uint64_t>(index - served->outputBlocks.first) * blockSize;
            // Only whole blocks are offered, so a decoded block must start at its own first byte
            // and lie exactly where this loop has arrived. Another buffer or range than the one
            // given to OfferOutput would otherwise go unnoticed and hand the reader misplaced
            // bytes.
            if (place != target.GetData() + position || shareBegin != blockBegin)
            {
                THROW_EXCEPTION(AssertionFailedException("Block decoded outside its place"), index);
            }
            copied = std::min<std::uint64_t>(inOutput, want);
        }
        // The reader's buffer may hold anything beforehand, so the rest of the share is cleared. A
        // block of 1000 stored bytes where 4096 are wanted leaves 3096 to clear. This holds for
        // blocks decoded in place too.
        std::memset(target.GetData() + position + copied, 0, want - copied);
        position += want;
    }
}

// Copies the cached run at the start of a read. The entries stand for consecutive blocks from the
// first block of the range, so their number tells how far the run reaches. For a blockSize of
// 4096, the range 5000 to 20000 and two entries, cachedEnd is (1 + 2) * 4096 = 12288: the first
// 7288 bytes of `out` are filled, and the rest is left for the fetched blocks.
void FileStore::ProcessCachedBlocks(const BlockConstPointerVector& cached,
                                    const OffsetInterval& range, BasicMutableBuffer* out) const
{
    PROFILE_FUNCTION();
    if (cached.empty())
    {
        return;
    }
    const std::uint64_t first = ToValidatedBlockInterval(range).first;
    const std::uint64_t cachedEnd =
        std::min(range.end, (first + cached.size()) * static_cast<std::uint64_t>(blockSize));
    if (cachedEnd <= range.first)
    {
        return;
    }
    BasicMutableBuffer view = FileStoreLocal::SubBuffer(out, 0, cachedEnd - range.first);
    CopyFromBlocks(OffsetInterval{range.first, cachedEnd}, cached, &view);
}

void FileStore::ProcessFetchedBlocks(std::uint64_t fileSize, std::uint64_t offset,
                                     std::uint32_t firstFetched,
                                     const BlockConstPointerVector& fetched,
                                     BasicMutableBuffer* out, const GetRequest* served)
{
    PROFILE_FUNCTION();
    OffsetInterval range;
    if (offset < fileSize)
    {
        // The length is the smaller of the buffer and the rest of the file, so bytes of `out`
        // beyond the end of the file are not touched. At or past the end the range stays empty and
        // nothing is copied.
        range = {offset, offset + std::min<std::uint64_t>(out->GetSize(), fileSize - offset)};
    }
    ConcatFetchedRange(range, firstFetched, fetched, out, served);
}

// Fills the part of the range from the first fetched block on, and leaves what lies before it as
// ProcessCachedBlocks wrote it. For a blockSize of 4096, the range 5000 to 20000 and firstFetched
// 3, the start is 12288: the copy begins at byte 7288 of `out` and covers 7712 bytes. When the
// first fetched block begins before the range, the start of the range counts instead.
void FileStore::ConcatFetchedRange(const OffsetInterval& range, std::uint32_t firstFetched,
                                   const BlockConstPointerVector& fetched, BasicMutableBuffer* out,
                                   const GetRequest* served) const
{
    PROFILE_FUNCTION();
    const std::uint64_t start =
        std::max(range.first, static_cast<std::uint64_t>(firstFetched) * blockSize);
    if (start >= range.end)
    {
        return;
    }
    BasicMutableBuffer view =
        FileStoreLocal::SubBuffer(out, start - range.first, range.end - start);
    CopyFromBlocks(OffsetInterval{start, range.end}, fetched, &view, served);
}

MemRange FileStore::FinishGetOperation(const INodeId& id, std::uint64_t offset,
                                       BasicMutableBuffer* out, FileMetadataOperation operation)
{
    PROFILE_FUNCTION();
    if (out->GetSize() != 0 && IsLive())
    {
        // The day is compared with the one in the operation that PrepareGetRequest made, so a read
        // on a day the metadata already shows costs no update of the record.
        const TieringData read = tieringDataBuilder->Build(FileStoreLocal::TieringForRead);
        // Only the access day goes onto the global record, which others read: the size and times
        // this node sees may be its own still (a write or a held shortening whose blocks are not
        // stored below yet), and others would read them over blocks that are not there. Reads
        // take no lock, and an update of the record (the data cache publishing stored blocks) may
        // land between this read's look at it and its own write, so the manager sets the day on
        // the record as it stands then, in one step. A file deleted meanwhile gets no record back.
        if (read.lastAccessDay > operation.tieringData.lastAccessDay)
        {
            fileNodeManager->RecordAccessDay(id, read);
        }
    }
    if (offset >= operation.fileSize)
    {
        return MemRange(out->GetData(), 0);
    }
    // The result is a view into `out`, not a copy, and lives no longer than that buffer. Its size
    // is what was really read: a 4096-byte buffer at offset 9000 of a 10000-byte file gives 1000
    // bytes.
    return MemRange(out->GetData(),
                    std::min<std::uint64_t>(out->GetSize(), operation.fileSize - offset));
}

// Names the old blocks that a write covers only in part, since their remaining bytes must be
// merged with the new data. For a blockSize of 4096 and a file of 20000 bytes, a write of 5000 to
// 9000 needs blocks 1 and 2, and a write of 4096 to 9000 only block 2. Each block gets a request
// of its own.
GetRequestPtrs FileStore::CreatePartialBoundaryRequests(const INodeId& id,
                                                        const OffsetInterval& range,
                                                        const SecureString& key,
                                                        const RequestOptions& options) const
{
    PROFILE_FUNCTION();
    GetRequestPtrs requests;
    const BlockInterval blocks = ToValidatedBlockInterval(range);
    if (blocks.IsEmpty())
    {
        return requests;
    }
    const std::uint64_t fileSize = GetFileSize(id, false);
    // A write that starts in a block past the end of the file meets no stored bytes, in its first
    // block or later.
    if (static_cast<std::uint64_t>(blocks.first) * blockSize >= fileSize)
    {
        return requests;
    }
    const std::uint32_t flags = GetRequest::NO_PREFETCH_FEED |
                                (options.Has(RequestOption::Pin) ? GetRequest::PIN_BLOCKS : 0);
    const std::uint32_t sizeInBlocks = SizeInBlocks(fileSize);
    // At most the first and the last block.
    requests.reserve(2);
    const auto add = [&](std::uint32_t index) {
        requests.push_back(std::make_shared<GetRequest>(
            ExtendedObjectId(id), BlockInterval{index, index + 1}, flags, sizeInBlocks, key));
    };
    const bool firstNeeded = range.first % blockSize != 0;
    if (firstNeeded)
    {
        add(blocks.first);
    }
    const std::uint32_t last = blocks.end - 1;
    // The last block is needed only if old bytes follow the write in it. When the write reaches
    // the end of the file, it replaces all of them. A write within one block, such as 5000 to
    // 6000, is asked for once, through its first block.
    if (range.end < fileSize && range.end % blockSize != 0 &&
        !(firstNeeded && last == blocks.first))
    {
        add(last);
    }
    return requests;
}

// Gives exactly one block for each index of the range, in ascending order, which is the layout
// FillBlocksData relies on. Old blocks are moved out of `boundary` and erased there; the other
// indexes get an empty buffer, as the write supplies their contents.
BlockVector FileStore::PreparePutBlocks(const OffsetInterval& range, BlockVector* boundary) const
{
    PROFILE_FUNCTION();
    const BlockInterval indexes = ToValidatedBlockInterval(range);
    BlockVector blocks;
    blocks.reserve(indexes.Size());
    for (std::uint32_t index = indexes.first; index < indexes.end; ++index)
    {
        const auto matches = [index](const BlockStore::Block& block) {
            return block.index >= 0 && static_cast<std::uint32_t>(block.index) == index;
        };
        const auto found = boundary == nullptr
                               ? BlockVector::iterator{}
                               : std::find_if(boundary->begin(), boundary->end(), matches);
        if (boundary != nullptr && found != boundary->end())
        {
            blocks.push_back(std::move(*found));
            boundary->erase(found);
        }
        else
        {
            blocks.emplace_back(static_cast<std::int32_t>(index), BlockStore::BlockBuffer());
        }
    }
    return blocks;
}

// Copies the data of a write into its blocks and attaches to each the metadata operation that
// applies once it is stored. The blocks must be those PreparePutBlocks made for the same range; a
// different number of blocks or bytes throws before anything is copied. The operation returned is
// the one the last block carries.
FileMetadataOperation FileStore::FillBlocksData(const INodeId& id, const OffsetInterval& range,
                                                const MemRange& data, const FileMetadata& metadata,
                                                BlockVector* blocks) const
{
    PROFILE_FUNCTION();
    const BlockInterval indexes = ToValidatedBlockInterval(range);
    const std::uint64_t rangeSize = range.end > range.first ? range.end - range.first : 0;
    if (data.GetSize() != rangeSize || blocks == nullptr || blocks->size() != indexes.Size())
    {
        THROW_EXCEPTION(InvalidArgumentException(), id, data.GetSize(), rangeSize);
    }
    FileMetadataOperation operation(metadata.creationTime, Now(), range.first, metadata.size,
                                    tieringDataBuilder->Build(FileStoreLocal::TieringForWrite));
    const char* source = data.GetBegin();
    for (std::uint32_t k = 0; k < indexes.Size(); ++k)
    {
        const std::uint64_t blockBegin = static_cast<std::uint64_t>(indexes.first + k) * blockSize;
        const std::uint64_t shareBegin = std::max(blockBegin, range.first);
        const std::uint64_t share = std::min(blockBegin + blockSize, range.end) - shareBegin;
        BlockStore::Block& block = (*blocks)[k];
        // The share is zero for an empty range that lies inside a block: there is a block to stamp
        // then, but nothing to copy.
        if (share != 0)
        {
            block.buffer.Copy(MemRange(source, share), shareBegin - blockBegin, share);
        }
        // `blockSize` in the operation is the file offset at which this block's data ends, not the
        // size of a block. If a file of 6000 bytes gets block 1 with 4096 bytes and block 2 with
        // 808, it becomes 8192 and then 9000, and the file size follows. A write inside a longer
        // file leaves the file size at its old value.
        operation.blockSize = blockBegin + block.buffer.GetSize();
        operation.fileSize = std::max(operation.blockSize, metadata.size);
        // Moved on by one for each block, so that the operations of one write have distinct,
        // rising times although the clock was read only once.
        ++operation.updateTime;
        block.SetMetadataOperation(operation);
        source += share;
    }
    return operation;
}

PreparedPutOperation
FileStore::PreparePutWithBlocksOperation(const INodeId& id, const MemRange& data,
                                         const SecureString& key, const RequestOptions& options,
                                         const OffsetInterval& range, BlockVector&& boundary) const
{
    PROFILE_FUNCTION();
    // Looked up first, so that a missing file throws before any block has been moved out of
    // `boundary`.
    const FileMetadata metadata = GetExistingMetadata(id);
    BlockVector blocks = PreparePutBlocks(range, &boundary);
    FileMetadataOperation operation = FillBlocksData(id, range, data, metadata, &blocks);
    const std::uint32_t flags =
        options.Has(RequestOption::Pin) ? BlockStore::PutRequest::PIN_BLOCKS : 0;
    return PreparedPutOperation{std::move(operation),
                                BlockStore::PutRequest(id, std::move(blocks), key, flags)};
}

// Builds a write that carries no file data, just a block made from the metadata operation. Unlike
// PreparePutWithBlocksOperation it accepts a file without a record and takes it as created now.
// The file can only grow: offset 8000 makes a 5000-byte file 8000 bytes long and leaves a
// 10000-byte file as it is.
PreparedPutOperation FileStore::PreparePutWithoutBlocksOperation(const INodeId& id,
                                                                 std::uint64_t offset,
                                                                 const SecureString& key,
                                                                 const RequestOptions& options)
{
    PROFILE_FUNCTION();
    const std::uint64_t now = Now();
    FileMetadata metadata;
    if (!GetMetadata(id, &metadata))
    {
        metadata = FileMetadata{};
        metadata.creationTime = now;
    }
    FileMetadataOperation operation(metadata.creationTime, now, offset,
                                    std::max(offset, metadata.size),
                                    tieringDataBuilder->Build(FileStoreLocal::TieringForWrite));
    BlockVector blocks;
    blocks.push_back(BlockStore::MetadataOperationUtils::MakeMetadataBlock(operation));
    const std::uint32_t flags =
        options.Has(RequestOption::Pin) ? BlockStore::PutRequest::PIN_BLOCKS : 0;
    return PreparedPutOperation{std::move(operation),
                                BlockStore::PutRequest(id, std::move(blocks), key, flags)};
}

// Keeps the creation time from being later than the update time: with a creation time of 500,
// setting 300 makes both 300, while setting 700 keeps 500. Size and tiering data are carried over,
// so a change of time does not count as a write of data.
FileMetadataOperation FileStore::CreateTimeUpdateMetadataOp(const INodeId& id,
                                                            std::uint64_t time) const
{
    PROFILE_FUNCTION();
    const FileMetadata metadata = GetExistingMetadata(id);
    return FileMetadataOperation(std::min(metadata.creationTime, time), time, metadata.size,
                                 metadata.size, metadata.tieringData);
}

PreparedPutOperation FileStore::PrepareUpdateTimeOperation(const INodeId& id, std::uint64_t time,
                                                           const SecureString& key)
{
    PROFILE_FUNCTION();
    FileMetadataOperation operation = CreateTimeUpdateMetadataOp(id, time);
    BlockVector blocks;
    blocks.push_back(BlockStore::MetadataOperationUtils::MakeMetadataBlock(operation));
    return PreparedPutOperation{std::move(operation),
                                BlockStore::PutRequest(id, std::move(blocks), key, 0)};
}

// Asks for the block that the new size cuts through, whose first bytes must survive. For a
// blockSize of 4096, a new size of 10000 needs block 2, while 8192 falls on a boundary and needs
// nothing. The block goes to PrepareTruncateOperation as `fetched`.
std::optional<GetRequest> FileStore::CreateTruncateGetRequest(const INodeId& id,
                                                              std::uint64_t newSize,
                                                              const SecureString& key)
{
    PROFILE_FUNCTION();
    if (newSize % blockSize == 0)
    {
        return std::nullopt;
    }
    const std::uint32_t index = FileStoreLocal::CheckedBlockIndex(newSize / blockSize);
    CheckBlockId(index);
    return GetRequest(ExtendedObjectId(id, snapshotId), BlockInterval{index, index + 1}, 0,
                      SizeInBlocks(newSize), key);
}

PreparedTruncateOperation FileStore::PrepareTruncateOperation(const INodeId& id,
                                                              std::uint64_t newSize,
                                                              std::uint64_t createTime,
                                                              const SecureString& key,
                                                              BlockVector* fetched)
{
    PROFILE_FUNCTION();
    const std::uint32_t index = FileStoreLocal::CheckedBlockIndex(newSize / blockSize);
    CheckBlockId(index);
    // Both sizes are the new size itself, without the maximum that writes take, because this
    // operation has to be able to shorten the file.
    FileMetadataOperation operation(createTime, Now(), newSize, newSize,
                                    tieringDataBuilder->Build(FileStoreLocal::TieringForWrite));
    // On a block boundary this block stays empty and serves only to carry the metadata operation;
    // the request has a block either way.
    BlockStore::Block block(static_cast<std::int32_t>(index), BlockStore::BlockBuffer());
    const std::uint64_t remainder = newSize % blockSize;
    if (remainder != 0)
    {
        if (fetched != nullptr && !fetched->empty())
        {
            block = std::move(fetched->front());
            fetched->clear();
        }
        // Cuts the block to the bytes that remain: a new size of 10000 with a blockSize of 4096
        // leaves 1808 in block 2. If nothing was fetched, the empty block is brought to that same
        // length.
        block.buffer.Resize(static_cast<std::size_t>(remainder));
    }
    block.SetMetadataOperation(operation);
    BlockVector blocks;
    blocks.push_back(std::move(block));
    return PreparedTruncateOperation{std::move(operation),
                                     BlockStore::TruncateRequest(id, std::move(blocks), key, 0)};
}

void FileStore::UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation)
{
    PROFILE_FUNCTION();
    fileNodeManager->UpdateLocalMetadata(id, operation);
}

void FileStore::UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation)
{
    PROFILE_FUNCTION();
    fileNodeManager->UpdateGlobalMetadata(id, operation);
}

void FileStore::TruncateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation)
{
    PROFILE_FUNCTION();
    fileNodeManager->TruncateLocalMetadata(id, operation);
}

void FileStore::ClearLocalMetadata()
{
    PROFILE_FUNCTION();
    fileNodeManager->ClearLocalMetadata();
}

void FileStore::CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                                   const ObjectLayout::BasePointer& basePointer)
{
    PROFILE_FUNCTION();
    fileNodeManager->CreateFromMetadata(id, metadata, basePointer);
}

void FileStore::Create(const FileId& id)
{
    PROFILE_FUNCTION();
    fileNodeManager->Create(id);
}

void FileStore::AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch)
{
    PROFILE_FUNCTION();
    fileNodeManager->AddCreation(id, std::move(batch));
}

void FileStore::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    fileNodeManager->Delete(id);
}

void FileStore::InvalidateCache(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    fileNodeManager->InvalidateCache(ids);
}

bool FileStore::IsCached(const INodeId& id)
{
    PROFILE_FUNCTION();
    return fileNodeManager->IsCached(id);
}

// Takes a local record of any other node as a sign that this node has data not yet synchronised.
// How long the file has been quiet then decides between Yes and Stuck. The newest update of all
// records counts, the global one and this node's own included, so recent activity from any side
// keeps the answer at Yes.
FsEntryState::RemoteData FileStore::GetRemoteUploadState(const INodeId& id)
{
    PROFILE_FUNCTION();
    const std::optional<FileNodeMetadataRecords> records =
        fileNodeManager->GetAllMetadataRecords(id);
    if (!records)
    {
        return FsEntryState::RemoteData::No;
    }
    const bool otherNode = std::any_of(
        records->localRecords.begin(), records->localRecords.end(),
        [&](const FileNodeMetadataRecords::LocalRecord& local) { return local.node != nodeId; });
    if (!otherNode)
    {
        return FsEntryState::RemoteData::No;
    }
    std::uint64_t newest = records->globalMetadata.updateTime;
    for (const FileNodeMetadataRecords::LocalRecord& local : records->localRecords)
    {
        newest = std::max(newest, local.metadata.updateTime);
    }
    const std::uint64_t now = Now();
    // Another node's clock may run ahead of this one. Its update then counts as age 0, where a
    // plain subtraction would wrap to a huge age and report Stuck.
    const std::uint64_t age = now > newest ? now - newest : 0;
    // The interval is compared with nanoseconds, the unit of Now. An age of exactly the interval
    // is still Yes.
    return age > settings.stuckStateInterval ? FsEntryState::RemoteData::Stuck
                                             : FsEntryState::RemoteData::Yes;
}

} // namespace FileStore
