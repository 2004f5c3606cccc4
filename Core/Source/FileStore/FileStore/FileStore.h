#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntryState.h"
#include "FileStore/FileStore/FileStoreRecords.h"
#include "FileStore/FileStore/RequestOptions.h"
#include "Metadata/FileMetadata.h"
#include "Metadata/FileMetadataOperation.h"
#include "Metadata/FileNodeManagerBase.h"
#include "ObjectLayout/BasePointer.h"

#include <cstdint>
#include <memory>
#include <optional>

class Logger;
class TieringDataBuilderBase;

namespace FileStore {

// The heart of the "FileStore" actor: turns byte ranges of files into block requests and blocks
// back into bytes, attaches the file-metadata change of every write to its blocks, and forwards
// metadata operations to its file node manager. It sends no messages: the actor sends what it
// prepares down the block-store chain and awaits it.
//
// Block size B is the process-wide block size at construction and never changes. Block i holds
// the bytes [i × B, (i + 1) × B) of a file. The validated block interval of a byte range
// [begin, end) is empty when end is 0, else [begin / B, ceil(end / B)), and it throws
// FileTooBigException "File size limit exceeded." when it would need a block index of
// 4294967294 or more: the largest end offset a read or write may reach is 4294967294 × B.
//
// Used only by the fiber of its actor that serves the current message; no locks. An operation
// that awaits inside the file node manager may let other messages of the actor run.
class FileStore
{
public:
    // The settings of a file store.
    struct Settings
    {
        // How long another client's upload may show no activity before it counts as stuck, in
        // nanoseconds; the "StuckStateInterval" setting holds seconds (7200 by default).
        std::uint64_t stuckStateInterval = 7200ull * 1000 * 1000 * 1000;
    };

    // `snapshotId` is -1 for the live filespace. REQUIRES: the block buffer pool's block size is
    // set (not 0); `manager` and `tieringDataBuilder` are not null, else InvalidArgumentException.
    // The logger is borrowed and may be null; it must outlive the store.
    FileStore(std::unique_ptr<FileNodeManagerExtended> manager,
              std::shared_ptr<TieringDataBuilderBase> tieringDataBuilder, const Settings& settings,
              Logger* logger, NodeId nodeId, std::int32_t snapshotId);
    virtual ~FileStore();

    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    // Metadata lookups.

    // The file node manager's GetFileMetadata.
    bool GetMetadata(const INodeId& id, FileMetadata* out) const;
    // The file's size; 0 for a file without metadata unless `mustExist`, which then throws
    // InvalidKeyException "Invalid key." with the id.
    virtual std::uint64_t GetFileSize(const INodeId& id, bool mustExist) const;

    // Reads.

    // The read of up to `size` bytes at `offset`: no request when the range is empty or lies at or
    // past the end of the file. Looks the metadata up when none is passed and throws
    // InvalidKeyException "Invalid key." when the file has none; throws as CreateGetRequest.
    PreparedGetOperation PrepareGetRequest(const INodeId& id, std::uint64_t offset,
                                           std::size_t size, const SecureString& key,
                                           const RequestOptions& options,
                                           std::optional<FileMetadata> metadata) const;
    // No request for an empty interval. A snapshot store ignores the options but throws
    // InvalidArgumentException "Pinning not supported for snapshots" when asked to pin.
    std::optional<GetRequest> CreateGetRequest(const INodeId& id, const SecureString& key,
                                               const RequestOptions& options,
                                               std::uint64_t fileSize,
                                               const BlockInterval& blocks) const;
    // Copies the cached part of `range` into the start of `out`: the blocks must be the
    // consecutive blocks from the range's first block. Nothing for no blocks.
    void ProcessCachedBlocks(const BlockConstPointerVector& cached, const OffsetInterval& range,
                             BasicMutableBuffer* out) const;
    // Copies the part of the read [offset, min(offset + out size, file size)) that starts at block
    // `firstFetched` into its place in `out`.
    // A block that `served` records as decoded into the output (OfferOutput) is in place already.
    void ProcessFetchedBlocks(std::uint64_t fileSize, std::uint64_t offset,
                              std::uint32_t firstFetched, const BlockConstPointerVector& fetched,
                              BasicMutableBuffer* out, const GetRequest* served = nullptr);
    // Copies [max(range begin, firstFetched × B), range end) into `out` at its distance from the
    // range's begin.
    void ConcatFetchedRange(const OffsetInterval& range, std::uint32_t firstFetched,
                            const BlockConstPointerVector& fetched, BasicMutableBuffer* out,
                            const GetRequest* served = nullptr) const;
    // Copies the bytes of `range` from `blocks` (ascending indexes, any of them missing) into the
    // first range-size bytes of `out`. A missing block, and the part of a share that a short
    // block does not hold, read as zeros. A block that `served` records as decoded into its
    // output is taken as it lies there, and only the part past its size is zeroed; throws
    // AssertionFailedException when that output is not this block's place in `out`. REQUIRES:
    // `out` holds at least the range's size.
    void CopyFromBlocks(const OffsetInterval& range, const BlockConstPointerVector& blocks,
                        BasicMutableBuffer* out, const GetRequest* served = nullptr) const;
    // Lets the stages decode the blocks of `request` that the read of `range` (whose first byte
    // is the start of `out`) covers whole straight into their place in `out`, sparing a copy;
    // nothing when it covers none. The request must not outlive `out`.
    void OfferOutput(GetRequest* request, const OffsetInterval& range,
                     BasicMutableBuffer* out) const;
    // The last step of a read: a live store raises the file's tiering data to today's when the
    // read returned bytes. Returns the bytes of `out` that hold file data.
    MemRange FinishGetOperation(const INodeId& id, std::uint64_t offset, BasicMutableBuffer* out,
                                FileMetadataOperation operation);

    // Writes.

    // The requests, one block each, first block first, for the blocks that a write of `range`
    // covers only in part and that hold file data: its first block when it starts inside one, its
    // last when it ends inside one before the end of file.
    GetRequestPtrs CreatePartialBoundaryRequests(const INodeId& id, const OffsetInterval& range,
                                                 const SecureString& key,
                                                 const RequestOptions& options) const;
    // A write of `data` at `range` (REQUIRES: the range is as long as the data), over the
    // boundary blocks read before. Throws InvalidKeyException "Invalid key." for a file without
    // metadata and FileTooBigException for a range past the block id space.
    PreparedPutOperation PreparePutWithBlocksOperation(const INodeId& id, const MemRange& data,
                                                       const SecureString& key,
                                                       const RequestOptions& options,
                                                       const OffsetInterval& range,
                                                       BlockVector&& boundary) const;
    // One block per index of the range's block interval, in order: the boundary block of that
    // index moved out of `boundary` when there is one, else a new empty block. Unmatched
    // boundary blocks stay in `boundary`.
    BlockVector PreparePutBlocks(const OffsetInterval& range, BlockVector* boundary) const;
    // Copies `data` into the blocks of `range` (one per index, in order) and attaches to each the
    // metadata change as it stands after it; the update times run now + 1, ..., now + n. Returns
    // the change attached to the last block.
    FileMetadataOperation FillBlocksData(const INodeId& id, const OffsetInterval& range,
                                         const MemRange& data, const FileMetadata& metadata,
                                         BlockVector* blocks) const;
    // A write of no bytes at `offset`: one metadata-only block that extends the file to `offset`
    // when it is shorter. A file without metadata counts as empty and created now.
    PreparedPutOperation PreparePutWithoutBlocksOperation(const INodeId& id, std::uint64_t offset,
                                                          const SecureString& key,
                                                          const RequestOptions& options);
    // The change that sets the update time to `time` (and lowers the creation time to it).
    // Throws InvalidKeyException "Invalid key." for a file without metadata.
    FileMetadataOperation CreateTimeUpdateMetadataOp(const INodeId& id, std::uint64_t time) const;
    // The metadata-only write of CreateTimeUpdateMetadataOp.
    PreparedPutOperation PrepareUpdateTimeOperation(const INodeId& id, std::uint64_t time,
                                                    const SecureString& key);

    // Truncation.

    // The read of the block that will hold the new end of file; none when the new size is a
    // multiple of the block size.
    std::optional<GetRequest> CreateTruncateGetRequest(const INodeId& id, std::uint64_t newSize,
                                                       const SecureString& key);
    // The truncation to `newSize`: one block at index newSize / B, cut from the first block of
    // `fetched` (which is emptied) or empty, carrying the change. The returned operation's
    // truncate flag is clear; the caller sets it for the global record.
    PreparedTruncateOperation PrepareTruncateOperation(const INodeId& id, std::uint64_t newSize,
                                                       std::uint64_t createTime,
                                                       const SecureString& key,
                                                       BlockVector* fetched);

    // The file node manager's operations, unchanged; its exceptions pass through.
    void UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation);
    void UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation);
    void TruncateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation);
    void ClearLocalMetadata();
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer);
    void Create(const FileId& id);
    void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch);
    void Delete(const FileId& id);
    void InvalidateCache(const VecINodeIds& ids);
    bool IsCached(const INodeId& id);

    // No when no other node holds a local record of the file (or it has no records); else Stuck
    // when the newest update time of its records lies more than the stuck-state interval in the
    // past, Yes otherwise.
    FsEntryState::RemoteData GetRemoteUploadState(const INodeId& id);

    const Settings& GetSettings() const { return settings; }
    void SetSettings(const Settings& newSettings) { settings = newSettings; }

    // [begin / blockSize, ceil(end / blockSize)) for the byte range [begin, end). Throws
    // FileTooBigException "File size limit exceeded." when an index does not fit 32 bits.
    // REQUIRES: blockSize is not 0.
    static BlockInterval ToBlockRangeChecked(const OffsetInterval& range, std::uint64_t blockSize);
    // Throws FileTooBigException "File size limit exceeded." for an index past the last data
    // block (4294967293).
    static void CheckBlockId(std::uint32_t blockId);

    // The validated block interval of `range` under this store's block size (see the class
    // comment).
    BlockInterval ToValidatedBlockInterval(const OffsetInterval& range) const;
    std::uint64_t GetBlockSize() const { return blockSize; }
    std::int32_t GetSnapshotId() const { return snapshotId; }
    bool IsLive() const { return snapshotId == ExtendedObjectId::LiveSnapshotId; }

private:
    // The current time, nanoseconds since the Unix epoch.
    static std::uint64_t Now();
    // The file's metadata; throws InvalidKeyException "Invalid key." with the id when it has none.
    FileMetadata GetExistingMetadata(const INodeId& id) const;
    std::uint32_t SizeInBlocks(std::uint64_t fileSize) const;

    NodeId nodeId;
    std::int32_t snapshotId;
    std::uint64_t blockSize;
    std::unique_ptr<FileNodeManagerExtended> fileNodeManager;
    // The owning actor's logger, kept for the store's own diagnostics.
    Logger* logger;
    Settings settings;
    std::shared_ptr<TieringDataBuilderBase> tieringDataBuilder;
};

} // namespace FileStore
