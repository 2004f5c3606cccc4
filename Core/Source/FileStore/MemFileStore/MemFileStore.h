#pragma once

#include "Actors/AwaitOnWorker.h"
#include "Actors/CallableActor.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/Buffers/MutableBuffer.h"
#include "FileStore/FileStore/FileNodeManagerInternal.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "Metadata/FileNodeManagerBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace FileStore {

// A file store that keeps every file's data and data metadata in the memory of its actor: the
// store of in-memory filespaces and the stand-in store of file-system tests. It serves the same
// interfaces as the "FileStore" actor; nothing is persisted, encrypted, compressed or cached, and
// the access key and request options of every call are ignored.
//
// A file's data lies in segments of a fixed size, kept sparsely: only segments that were written
// exist, and a missing segment reads as zeros. So a write far past the end of a file, or an end
// of file set far out, costs memory in proportion to the data written, not to the offset. The
// segments of deleted files serve later writes, up to a fixed amount of memory.
//
// All state belongs to the actor and is touched only while it serves a message, with one
// exception: a large read while other calls want the actor (ActorCopier) copies out of its
// segments on a worker while the actor serves them. The read holds those segments meanwhile, so a
// delete or truncation cannot free or reuse them, and a write or zero-fill that meets a held
// segment changes a copy of it instead: the read returns the bytes the file held when the read was
// served, as if it had copied on the actor.
class MemFileStore
    : public CallableActor<FileStoreBase, FileNodeManagerBase, FileNodeManagerInternal,
                           BlockStore::PrefetcherControl, BlockStore::MemCacheControl>
{
public:
    // The data of one file: its metadata and its written segments by index. Segment i holds the
    // bytes [i × segment size, (i + 1) × segment size) and is exactly one segment size long.
    // Bytes below the size that no segment holds are zeros; no segment lies wholly at or past
    // the size, and bytes of a segment at or past the size may be stale and are never returned.
    struct File
    {
        // Size 0, both times now, tiering data 1, no segments.
        File();

        FileMetadata metadata;
        // Shared only with reads copying out of them (see the class comment).
        std::map<std::uint64_t, std::shared_ptr<MutableBuffer>> segments;
    };

    // The place of one write.
    struct Segment
    {
        INodeId id;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    // Throws InvalidArgumentException "Invalid argument" for a segment size of 0.
    explicit MemFileStore(std::uint64_t segmentSize);

    // FileStoreBase. Get and SetUpdateTime throw InvalidKeyException "Invalid key." for an
    // unknown id, Put as WriteSegment does; Get also throws InvalidArgumentException for a null
    // buffer. SetEndOfFile makes an unknown file. Put always answers NotPinned.
    MemRange Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                 const SecureString& key, const RequestOptions& options) override;
    PutOutcome Put(const INodeId& id, MemRange data, std::uint64_t offset, const SecureString& key,
                   const RequestOptions& options) override;
    // Forgets the file; an unknown id is no error. Serves both interfaces.
    void Delete(const FileId& id) override;
    void SetEndOfFile(const INodeId& id, std::uint64_t size, const SecureString& key) override;
    // Sets the update time only: the creation time stays, even when it is later.
    void SetUpdateTime(const INodeId& id, std::uint64_t time, const SecureString& key) override;
    void FlushAll() override {}
    void Flush(const VecINodeIds&) override {}
    MemRange GetWithinSize(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                           const SecureString& key, const RequestOptions& options,
                           std::uint64_t* size) override;

    // FileNodeManagerBase. There are no other clients, caches or local records here, so the
    // operations about them do nothing and IsCached is always false.
    bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) override;
    // Makes an empty file; an id that has a file keeps it as it is.
    void Create(const FileId& id) override;
    // Create: nothing of the file is kept in the metadata store, so nothing goes into the batch.
    void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch>) override { Create(id); }
    // Throws NotImplementedException "This operation is not implemented.".
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer) override;
    void InvalidateCache(const VecINodeIds&) override {}
    void UpdateLocalMetadata(const INodeId&, const FileMetadataOperation&) override {}
    void UpdateGlobalMetadata(const INodeId&, const FileMetadataOperation&) override {}
    void ClearLocalMetadata() override {}
    bool IsCached(const INodeId&) override { return false; }

    // FileNodeManagerInternal. No other client exists, so no other client holds data.
    FsEntryState::RemoteData GetRemoteUploadState(const FileId& id) override;
    // Served at a priority other than 0, re-sends itself to this actor at priority 0 and
    // answers when that call is served: after every message queued before it at priority 0.
    void AwaitAllPendingInvalidates() override;

    // PrefetcherControl and MemCacheControl: every byte is in memory already, so there is
    // nothing to prefetch or cache (prefetching reports off, statistics zeros); the file system
    // switches both at mount and unmount, and a refusal would fail those.
    BlockStore::PrefetcherInfo GetPrefetcherInfo() override { return {}; }
    void SetPrefetchEnabled(bool) override {}
    bool IsPrefetching() override { return false; }
    void SetDataCacheEnabled(bool) override {}
    void SetFileSystemActor(ActorRef) override {}
    BlockStore::PrefetcherPerformance GetPrefetcherPerformance() override { return {}; }
    void SetMaxPrefetchRequests(std::uint32_t) override {}
    BlockStore::MemCachePerformance GetMemCachePerformance() override { return {}; }
    void SetMemCacheEnabled(bool) override {}

    // Writes the data at the segment's offset, zero-filling any gap after the old end, and sets
    // the size to the larger of the old size and the write's end and the update time to now.
    // Throws InvalidKeyException "Invalid key." (with the id) for an unknown id, and
    // InvalidArgumentException "Invalid argument" when the write's end does not fit 64 bits;
    // then nothing changes. REQUIRES: `data` is `segment.length` bytes long.
    void WriteSegment(MemRange data, const Segment& segment);

    std::uint64_t GetSegmentSize() const { return m_segmentSize; }
    // The number of segments that hold memory, over all files.
    std::uint64_t GetAllocatedSegmentCount() const;

private:
    // Null for an unknown id.
    File* FindFile(const INodeId& id) const;
    // Sets the bytes [begin, end) of the file to zero in the segments that exist (unshared first,
    // as UnshareSegments, which may throw).
    void ZeroExisting(File& file, std::uint64_t begin, std::uint64_t end) const;
    // Drops the segments that lie wholly at or past `size`.
    void DropSegmentsFrom(File& file, std::uint64_t size) const;
    // Memory for one more segment, its bytes unspecified: a spare one, else a fresh allocation
    // faulted in at once. Throws std::bad_alloc.
    std::shared_ptr<MutableBuffer> NewSegment();
    // Gives each segment over [begin, end) that a read still holds a copy of its own in the file,
    // so that changes in place never reach the read. Every copy is made before any replaces its
    // segment: a failed allocation (std::bad_alloc) leaves the file as it was.
    void UnshareSegments(File& file, std::uint64_t begin, std::uint64_t end) const;

    const std::uint64_t m_segmentSize;
    std::map<INodeId, std::shared_ptr<File>> m_files;
    // Segments of deleted files, kept for the next new ones: memory a write has touched before
    // costs no page faults. At most m_maxSpareSegments.
    std::vector<std::shared_ptr<MutableBuffer>> m_spareSegments;
    const std::size_t m_maxSpareSegments;
    ActorCopier m_copier;
};

} // namespace FileStore
