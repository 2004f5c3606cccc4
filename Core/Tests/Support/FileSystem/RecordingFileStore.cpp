/*
 * Logs each overridden file-store call first, then lets the in-memory base class serve data,
 * sizes, deletions and the invalidation barrier, while flushes and cache invalidations end at the
 * log. Metadata given to CreateFromMetadata lives in `created`, apart from the base store, and
 * GetFileMetadata and SetUpdateTime look there first. The controls class holds no store: it logs
 * under the same "FileStore." prefix and returns fixed or default answers, so both classes can
 * share one log and have their entries read as one sequence.
 */
#include "Support/FileSystem/RecordingFileStore.h"

#include <string>
#include <utility>

RecordingFileStore::RecordingFileStore(std::shared_ptr<CallLog> log, std::uint64_t segmentSize)
    : MemFileStore(segmentSize)
    , log(std::move(log))
{}

void RecordingFileStore::Record(const std::string& operation)
{
    // The priority is read at the time of the call, so the entry shows the one this operation runs
    // at, not one fixed at construction.
    log->Record("FileStore." + operation, GetCurrentPriority());
}

MemRange RecordingFileStore::Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                                 const SecureString& key, const FileStore::RequestOptions& options)
{
    Record("Get");
    // Set after Record, so a call the log refuses by throwing leaves the options and key of the
    // previous call in place.
    lastOptions = options;
    lastKey = key;
    return MemFileStore::Get(id, out, offset, key, options);
}

RecordingFileStore::PutOutcome RecordingFileStore::Put(const INodeId& id, MemRange data,
                                                       std::uint64_t offset,
                                                       const SecureString& key,
                                                       const FileStore::RequestOptions& options)
{
    Record("Put");
    lastOptions = options;
    lastKey = key;
    return MemFileStore::Put(id, data, offset, key, options);
}

void RecordingFileStore::Delete(const FileId& id)
{
    Record("Delete");
    // A file may be known from CreateFromMetadata, from the base store or from both, so both are
    // cleared; otherwise GetFileMetadata would go on answering from `created` after the deletion.
    created.erase(id);
    MemFileStore::Delete(id);
}

void RecordingFileStore::SetEndOfFile(const INodeId& id, std::uint64_t size,
                                      const SecureString& key)
{
    Record("SetEndOfFile");
    MemFileStore::SetEndOfFile(id, size, key);
}

void RecordingFileStore::FlushAll()
{
    Record("FlushAll");
}

void RecordingFileStore::Flush(const VecINodeIds& ids)
{
    // Only the count goes into the log: three ids give "FileStore.Flush(3)", and an empty list
    // gives "FileStore.Flush(0)".
    Record("Flush(" + std::to_string(ids.size()) + ")");
}

void RecordingFileStore::SetUpdateTime(const INodeId& id, std::uint64_t time,
                                       const SecureString& key)
{
    Record("SetUpdateTime");
    lastKey = key;
    // The time must go to the place GetFileMetadata reads from. For a file in `created` only that
    // record changes and the base store is not called; any other id goes to the base.
    const auto record = created.find(id);
    if (record != created.end())
    {
        record->second.first.updateTime = time;
        return;
    }
    MemFileStore::SetUpdateTime(id, time, key);
}

bool RecordingFileStore::GetFileMetadata(const INodeId& id, FileMetadata* metadata)
{
    Record("GetFileMetadata");
    const auto record = created.find(id);
    if (record != created.end())
    {
        *metadata = record->second.first;
        return true;
    }
    return MemFileStore::GetFileMetadata(id, metadata);
}

void RecordingFileStore::CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                                            const ObjectLayout::BasePointer& basePointer)
{
    Record("CreateFromMetadata");
    // A second call for the same id replaces the earlier metadata and base pointer.
    created[id] = {metadata, basePointer};
}

void RecordingFileStore::InvalidateCache(const VecINodeIds& ids)
{
    Record("InvalidateCache(" + std::to_string(ids.size()) + ")");
    // Replaces the ids of the previous call, so a test that needs them must read them before the
    // next invalidation.
    lastInvalidated = ids;
}

void RecordingFileStore::AwaitAllPendingInvalidates()
{
    Record("AwaitAllPendingInvalidates");
    MemFileStore::AwaitAllPendingInvalidates();
}

RecordingFileStoreControls::RecordingFileStoreControls(std::shared_ptr<CallLog> log)
    : log(std::move(log))
{}

void RecordingFileStoreControls::SetPrefetchEnabled(bool enabled)
{
    // The logged name differs from the method's: enabling gives
    // "FileStore.PrefetcherSetEnabled(1)", which is the text an expectation or a failing entry has
    // to match.
    log->Record(std::string("FileStore.PrefetcherSetEnabled(") + (enabled ? "1" : "0") + ")",
                GetCurrentPriority());
}

BlockStore::PrefetcherInfo RecordingFileStoreControls::GetPrefetcherInfo()
{
    log->Record("FileStore.GetPrefetcherInfo", GetCurrentPriority());
    return {};
}

bool RecordingFileStoreControls::IsPrefetching()
{
    log->Record("FileStore.IsPrefetching", GetCurrentPriority());
    // Fixed answer: SetPrefetchEnabled only logs, so enabling prefetching does not change it.
    return false;
}

void RecordingFileStoreControls::SetDataCacheEnabled(bool enabled)
{
    log->Record(std::string("FileStore.SetDataCacheEnabled(") + (enabled ? "1" : "0") + ")",
                GetCurrentPriority());
}

void RecordingFileStoreControls::SetFileSystemActor(ActorRef)
{
    log->Record("FileStore.SetFileSystemActor", GetCurrentPriority());
}

BlockStore::PrefetcherPerformance RecordingFileStoreControls::GetPrefetcherPerformance()
{
    log->Record("FileStore.GetPrefetcherPerformance", GetCurrentPriority());
    return {};
}

void RecordingFileStoreControls::SetMaxPrefetchRequests(std::uint32_t count)
{
    log->Record("FileStore.SetMaxPrefetchRequests(" + std::to_string(count) + ")",
                GetCurrentPriority());
}

BlockStore::MemCachePerformance RecordingFileStoreControls::GetMemCachePerformance()
{
    log->Record("FileStore.GetMemCachePerformance", GetCurrentPriority());
    return {};
}

void RecordingFileStoreControls::SetMemCacheEnabled(bool enabled)
{
    log->Record(std::string("FileStore.SetMemCacheEnabled(") + (enabled ? "1" : "0") + ")",
                GetCurrentPriority());
}
