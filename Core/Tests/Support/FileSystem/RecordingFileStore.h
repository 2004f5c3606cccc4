#pragma once

// Recording stand-ins for the "FileStore" actor. RecordingFileStore is the in-memory file store
// that first writes "FileStore.<operation>" to the shared log, with the priority it serves the
// call at, for the calls whose order and priority the file-system tests look at (data, sizes,
// flushes, metadata, deletions, the invalidation barrier). RecordingFileStoreControls serves the
// switches of the real file store's prefetching and memory-cache stages, which the in-memory store
// lacks. A call listed in the log's failing set throws.

#include "Actors/CallableActor.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "Support/FileSystem/CallLog.h"

#include <map>
#include <memory>
#include <string>

class RecordingFileStore : public FileStore::MemFileStore
{
public:
    RecordingFileStore(std::shared_ptr<CallLog> log, std::uint64_t segmentSize = 4096);

    MemRange Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                 const SecureString& key, const FileStore::RequestOptions& options) override;
    PutOutcome Put(const INodeId& id, MemRange data, std::uint64_t offset, const SecureString& key,
                   const FileStore::RequestOptions& options) override;
    void SetEndOfFile(const INodeId& id, std::uint64_t size, const SecureString& key) override;
    void FlushAll() override;
    // Records "Flush(<number of ids>)".
    void Flush(const VecINodeIds& ids) override;
    void SetUpdateTime(const INodeId& id, std::uint64_t time, const SecureString& key) override;
    void Delete(const FileId& id) override;
    // Answers from the records CreateFromMetadata kept before asking the in-memory store.
    bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) override;
    // Records "CreateFromMetadata" and keeps the metadata and the base pointer of the file.
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer) override;
    // Records "InvalidateCache(<number of ids>)".
    void InvalidateCache(const VecINodeIds& ids) override;
    void AwaitAllPendingInvalidates() override;

    // The options and key of the last Get or Put.
    FileStore::RequestOptions lastOptions;
    SecureString lastKey;
    // What CreateFromMetadata was given, by file.
    std::map<FileId, std::pair<FileMetadata, ObjectLayout::BasePointer>> created;
    // The ids of the last InvalidateCache.
    VecINodeIds lastInvalidated;

private:
    void Record(const std::string& operation);

    std::shared_ptr<CallLog> log;
};

class RecordingFileStoreControls
    : public CallableActor<BlockStore::PrefetcherControl, BlockStore::MemCacheControl>
{
public:
    explicit RecordingFileStoreControls(std::shared_ptr<CallLog> log);

    // Record "FileStore.PrefetcherSetEnabled(<0|1>)" and "FileStore.SetMemCacheEnabled(<0|1>)".
    void SetPrefetchEnabled(bool enabled) override;
    // The other controls record "FileStore.<operation>" and answer off, none or zeros.
    BlockStore::PrefetcherInfo GetPrefetcherInfo() override;
    bool IsPrefetching() override;
    void SetDataCacheEnabled(bool enabled) override;
    void SetFileSystemActor(ActorRef fileSystem) override;
    BlockStore::PrefetcherPerformance GetPrefetcherPerformance() override;
    void SetMaxPrefetchRequests(std::uint32_t count) override;
    BlockStore::MemCachePerformance GetMemCachePerformance() override;
    void SetMemCacheEnabled(bool enabled) override;

private:
    std::shared_ptr<CallLog> log;
};
