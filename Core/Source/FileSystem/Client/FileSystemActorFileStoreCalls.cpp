// The file-system actor's calls into the file store and the block stores below it.

#include "Actors/ResumableActor.h"
#include "Actors/TurnEndingSend.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "BlockStore/LogStore/LogStoreControl.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "FileStore/FileStore/FileNodeManagerInternal.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/FileNodeManagerBase.h"

#include <exception>
#include <utility>

namespace FileSystemActorFileStoreCallsLocal {

const char* const DataCacheName = "DataCache";
const char* const LogStoreName = "LogStore";

} // namespace FileSystemActorFileStoreCallsLocal

MemRange FileSystemActor::GetFileData(const FileId& id, BasicMutableBuffer* buffer,
                                      std::uint64_t offset, SecureString key,
                                      FileStore::RequestOptions options)
{
    return AwaitCall(DataPriority, fileStore, &FileStore::FileStoreBase::Get, id, buffer, offset,
                     std::move(key), options);
}

FileStore::FileStoreBase::PutOutcome FileSystemActor::PutFileData(const FileId& id, MemRange data,
                                                                  std::uint64_t offset,
                                                                  SecureString key,
                                                                  FileStore::RequestOptions options)
{
    return AwaitCall(DataPriority, fileStore, &FileStore::FileStoreBase::Put, id, data, offset,
                     std::move(key), options);
}

void FileSystemActor::SetFileDataSize(const FileId& id, std::uint64_t size, const SecureString& key)
{
    AwaitCall(DataPriority, fileStore, &FileStore::FileStoreBase::SetEndOfFile, id, size, key);
}

bool FileSystemActor::GetFileStoreMetadata(const FileId& id, FileMetadata* metadata) const
{
    // The file store writes into a record of its own; the caller's record changes only when the
    // store knows the file.
    FileMetadata answer = *metadata;
    const bool known = CurrentActor()->AwaitCall(
        DataPriority, fileStore, &FileStore::FileNodeManagerBase::GetFileMetadata, id, &answer);
    if (known)
    {
        *metadata = answer;
    }
    return known;
}

void FileSystemActor::FlushMetadataAndFiles(const std::vector<FileId>* ids)
{
    const MessagePriority priority = GetCurrentPriority();
    // The task parks on the answers right after the two sends, so this thread is free to take
    // the flushes itself; an idle thread is still woken for them when none is on its way.
    auto metadataFlushed =
        CallMethodAsyncBeforeAwait(*this, priority, metaStore, &TupleKeyStore::Flush);
    FutureRef<void> filesFlushed;
    {
        const TurnEndingSend parksNext;
        filesFlushed = ids == nullptr
                           ? CallMethodAsyncBeforeAwait(*this, priority, fileStore,
                                                        &FileStore::FileStoreBase::FlushAll)
                           : CallMethodAsyncBeforeAwait(*this, priority, fileStore,
                                                        &FileStore::FileStoreBase::Flush, *ids);
    }
    // Both are awaited before an error is passed on, so that no reply arrives for a call the
    // operation has given up; the metadata store's error wins.
    std::exception_ptr metadataError;
    try
    {
        Await(metadataFlushed);
    }
    catch (...)
    {
        metadataError = std::current_exception();
    }
    std::exception_ptr filesError;
    try
    {
        Await(filesFlushed);
    }
    catch (...)
    {
        filesError = std::current_exception();
    }
    if (metadataError || filesError)
    {
        std::rethrow_exception(metadataError ? metadataError : filesError);
    }
}

void FileSystemActor::AwaitPendingInvalidations()
{
    using namespace FileSystemActorFileStoreCallsLocal;
    const MessagePriority priority = GetCurrentPriority();
    for (const char* name : {LogStoreName, DataCacheName})
    {
        if (const ActorRef store = FindActor(name))
        {
            AwaitCall(priority, store, &BlockStore::BlockStoreInvalidate::AwaitInvalidations);
        }
    }
    AwaitCall(priority, fileStore, &FileStore::FileNodeManagerInternal::AwaitAllPendingInvalidates);
}

void FileSystemActor::FlushDataCache()
{
    if (const ActorRef cache = FindActor(FileSystemActorFileStoreCallsLocal::DataCacheName))
    {
        AwaitCall(GetCurrentPriority(), cache, &BlockStore::CacheControl::ForceFlushAll);
    }
}

bool FileSystemActor::UnpinAllCachedData()
{
    const ActorRef cache = FindActor(FileSystemActorFileStoreCallsLocal::DataCacheName);
    if (!cache)
    {
        return false;
    }
    AwaitCall(GetCurrentPriority(), cache, &BlockStore::CacheControl::UnpinAll);
    return true;
}

void FileSystemActor::SetBackendWrites(bool enabled)
{
    const ActorRef cache = FindActor(FileSystemActorFileStoreCallsLocal::DataCacheName);
    AwaitCall(GetCurrentPriority(), cache,
              enabled ? &BlockStore::CacheControl::EnableBackendWrites
                      : &BlockStore::CacheControl::DisableBackendWrites);
}

void FileSystemActor::FlushLogStoreRecords()
{
    if (const ActorRef logStore = FindActor(FileSystemActorFileStoreCallsLocal::LogStoreName))
    {
        AwaitCall(GetCurrentPriority(), logStore, &BlockStore::LogStoreControl::FlushIOStats);
    }
}

void FileSystemActor::SetFileStoreCaching(bool enabled)
{
    AwaitCall(GetCurrentPriority(), fileStore, &BlockStore::PrefetcherControl::SetPrefetchEnabled,
              enabled);
    AwaitCall(GetCurrentPriority(), fileStore, &BlockStore::MemCacheControl::SetMemCacheEnabled,
              enabled);
}
