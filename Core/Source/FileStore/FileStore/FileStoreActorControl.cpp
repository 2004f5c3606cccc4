#include "Actors/ActorHostBase.h"
#include "Actors/ActorState.h"
#include "Actors/ActorStoppedException.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Time/SystemTimeProvider.h"
#include "FileStore/FileStore/ConflictedCopies.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "FileStore/FileStore/FileWriteLocks.h"
#include "Metadata/FileNodeConflicts.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace FileStore {

// The metadata operations reach only the core's node manager; none of them touches a block.

void FileStoreActor::Create(const FileId& id)
{
    PROFILE_FUNCTION();
    CheckStarted().core->Create(id);
}

void FileStoreActor::AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch)
{
    PROFILE_FUNCTION();
    CheckStarted().core->AddCreation(id, std::move(batch));
}

void FileStoreActor::CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                                        const ObjectLayout::BasePointer& basePointer)
{
    PROFILE_FUNCTION();
    CheckStarted().core->CreateFromMetadata(id, metadata, basePointer);
}

void FileStoreActor::InvalidateCache(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    const Started started = CheckStarted();
    started.core->InvalidateCache(ids);
    started.memCache->InvalidateCachedFiles(ids);
}

void FileStoreActor::UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation)
{
    PROFILE_FUNCTION();
    const Started started = CheckStarted();
    started.core->UpdateLocalMetadata(id, CappedByLeftTruncation(started, id, operation));
}

void FileStoreActor::UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation)
{
    PROFILE_FUNCTION();
    const Started started = CheckStarted();
    started.core->UpdateGlobalMetadata(id, CappedByLeftTruncation(started, id, operation));
    // A truncation comes here only from the data cache, which held it until the blocks below it
    // were stored: it has now gone out, and so its record. A withheld one keeps its record for
    // the chain cut that the file's next change redoes.
    if (operation.truncate && started.pendingTruncations)
    {
        if (started.pendingTruncations->IsHeld(id))
        {
            started.pendingTruncations->Clear(id);
        }
        else
        {
            started.pendingTruncations->EndWithholding(id);
        }
    }
}

FileMetadataOperation FileStoreActor::CappedByLeftTruncation(const Started& started,
                                                             const INodeId& id,
                                                             const FileMetadataOperation& operation)
{
    const std::optional<std::uint64_t> cut =
        started.pendingTruncations &&
                (!operation.truncate || started.pendingTruncations->IsWithheld(id))
            ? started.pendingTruncations->FindLeftByEarlierRun(id)
            : std::nullopt;
    FileMetadataOperation capped = operation;
    if (cut)
    {
        capped.blockSize = std::min(capped.blockSize, *cut);
        capped.fileSize = std::min(capped.fileSize, *cut);
    }
    return capped;
}

void FileStoreActor::ClearLocalMetadata()
{
    PROFILE_FUNCTION();
    CheckStarted().core->ClearLocalMetadata();
}

bool FileStoreActor::IsCached(const INodeId& id)
{
    PROFILE_FUNCTION();
    return CheckStarted().core->IsCached(id);
}

FsEntryState::RemoteData FileStoreActor::GetRemoteUploadState(const FileId& id)
{
    return CheckStarted().core->GetRemoteUploadState(id);
}

void FileStoreActor::AwaitAllPendingInvalidates()
{
    if (GetCurrentPriority() == 0)
    {
        return;
    }
    // Sent at priority 0, the call queues behind every message already waiting in that band,
    // among them the invalidations; served there, it returns at once.
    AwaitCall(0, GetSelf().lock(), &FileNodeManagerInternal::AwaitAllPendingInvalidates);
}

void FileStoreActor::OnConfigChanged(const Config::SettingList& settings)
{
    // A change served while the actor stops must not reach a chain being taken down.
    if (GetHost() == nullptr || GetHost()->GetState() != ActorState::Running || !core || !memCache)
    {
        return;
    }
    FileStore::Settings coreSettings = core->GetSettings();
    coreSettings.stuckStateInterval =
        StuckStateIntervalFrom(settings, coreSettings.stuckStateInterval);
    core->SetSettings(coreSettings);
    memCache->ApplySettings(settings);
}

void FileStoreActor::OnRangeEvicted(TupleRange range)
{
    if (!core || !nodeKvHelper || !nodeKvHelper->GetRangeHelper().RangeMatches(range))
    {
        return;
    }
    core->InvalidateCache({fileMetadataKvHelper->GetFileId(range.begin)});
}

std::vector<TransactionUpdates>
FileStoreActor::ResolveConflict(const TransactionConflictsProvider& conflictsProvider)
{
    if (!conflicts)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    // A file this node wrote under a whole-file write lock a handle of it was granted can meet
    // a put of another node only when that node lost the lock (the hub dropped it, or its lease
    // ran out) and pushed what it had written before, or wrote without any lock while this node
    // held the file: keeping theirs would drop what was written under the lock held now. A lock
    // this node holds only as a prelock is not one (see FileWriteLocks::HoldsWriteLock).
    // Theirs was acknowledged too, as was ours when it is this node that lost the lock: the
    // loser is kept beside the file rather than collected.
    if (auto* fileNodes = dynamic_cast<FileNodeConflictsBase*>(conflicts.get()))
    {
        if (const std::optional<FileId> file = fileNodes->ConflictedFile(conflictsProvider))
        {
            const bool held = HoldsWriteLock(*file);
            if (held || LostWriteLock(*file))
            {
                return ResolveKeepingTheLoser(*fileNodes, *file, conflictsProvider, held);
            }
        }
    }
    return conflicts->ResolveConflict(conflictsProvider);
}

std::vector<TransactionUpdates>
FileStoreActor::ResolveKeepingTheLoser(FileNodeConflictsBase& fileNodes, const FileId& file,
                                       const TransactionConflictsProvider& conflictsProvider,
                                       bool oursWins)
{
    FileNodeConflictsBase::KeepingResolution resolution =
        fileNodes.ResolveKeepingTheLoser(conflictsProvider, oursWins);
    if (!resolution.loser)
    {
        return std::move(resolution.transactions);
    }
    TransactionUpdates copy;
    if (const ActorRef fileSystem = FindActor("FileSystem"))
    {
        try
        {
            copy = AwaitCall(GetCurrentPriority(), fileSystem,
                             &ConflictedCopies::MakeConflictedCopy, file, resolution.loser->value);
        }
        catch (const std::exception& error)
        {
            GetLogger().Log(LogLevel::Warning, "Could not keep the losing side of ", file,
                            " as a file of its own: ", error.what());
        }
    }
    if (copy.empty())
    {
        // Not refused instead, even when only the pending copy could not be remembered: the
        // client synchroniser takes a resolution that throws for an unresolvable conflict,
        // which ends the process and resets the local file index and data cache at the next
        // start, losing far more than this loser. Unmarked and unnamed, its objects would leak.
        return oursWins ? fileNodes.ResolveKeepingOurs(conflictsProvider)
                        : fileNodes.ResolveConflict(conflictsProvider);
    }
    // With the winner, in one commit: a stop before it leaves the conflict to be settled again,
    // the record holding the loser and all, and after it nothing settles it twice. The loser's
    // bytes are copied into a file of their own after this commit (see ConflictedCopies).
    TransactionUpdates& winners = resolution.transactions.back();
    winners.insert(winners.end(), std::make_move_iterator(copy.begin()),
                   std::make_move_iterator(copy.end()));
    return std::move(resolution.transactions);
}

bool FileStoreActor::HoldsWriteLock(const FileId& file)
{
    return AskLocking(file, &FileWriteLocks::HoldsWriteLock);
}

bool FileStoreActor::LostWriteLock(const FileId& file)
{
    return AskLocking(file, &FileWriteLocks::LostWriteLock);
}

bool FileStoreActor::AskLocking(const FileId& file, bool (FileWriteLocks::*question)(const FileId&))
{
    const ActorRef locking = FindActor("FileLockingClient");
    if (!locking)
    {
        return false;
    }
    try
    {
        return AwaitCall(GetCurrentPriority(), locking, question, file);
    }
    catch (const std::exception& error)
    {
        // Not known to be held: the usual rule decides, as without a locking client.
        GetLogger().Log(LogLevel::Warning, "Could not ask for the write lock of ", file, ": ",
                        error.what());
        return false;
    }
}

std::function<bool(const ConstTuple&)> FileStoreActor::GetConflictFilter() const
{
    return {};
}

void FileStoreActor::OnRemoteUpdates(MetaStoreTransaction transaction)
{
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
    {
        // The stop zeroes the id first thing; updates still queued for a stopping actor are
        // dropped rather than applied to released members.
        if (observerId == 0 || !core || !fileMetadataKvHelper)
        {
            return;
        }
        if (!update || !fileMetadataKvHelper->IsMetadataKey(update->key))
        {
            continue;
        }
        const FileId id = fileMetadataKvHelper->GetFileId(update->key);
        // Another client's data became filespace-wide: the blocks held here may be stale. A
        // change of a node's own record changes no block.
        if (fileMetadataKvHelper->IsGlobalMetadataKey(update->key) && memCache)
        {
            memCache->InvalidateCachedFiles({id});
        }
        core->InvalidateCache({id});
    }
}

BlockStore::MemCachePerformance FileStoreActor::GetMemCachePerformance()
{
    if (!memCache)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    return memCache->GetPerformance();
}

void FileStoreActor::SetMemCacheEnabled(bool enabled)
{
    CheckStarted().memCache->SetEnabled(enabled);
}

BlockStore::PrefetcherInfo FileStoreActor::GetPrefetcherInfo()
{
    return CheckStarted().prefetcher->GetInfo();
}

void FileStoreActor::SetPrefetchEnabled(bool enabled)
{
    CheckStarted().prefetcher->SetEnabled(enabled);
}

bool FileStoreActor::IsPrefetching()
{
    return CheckStarted().prefetcher->IsEnabled();
}

void FileStoreActor::SetDataCacheEnabled(bool enabled)
{
    const Started started = CheckStarted();
    started.prefetcher->SetDataCacheEnabled(enabled);
    // Asked again at every enabling: a cache opened anew has lost what it was given to hold.
    if (enabled)
    {
        HandOverWithheldTruncations(started);
    }
}

void FileStoreActor::SetFileSystemActor(ActorRef fileSystem)
{
    CheckStarted().prefetcher->SetFileSystemActor(std::move(fileSystem));
}

BlockStore::PrefetcherPerformance FileStoreActor::GetPrefetcherPerformance()
{
    return CheckStarted().prefetcher->GetPerformance();
}

void FileStoreActor::SetMaxPrefetchRequests(unsigned int requests)
{
    CheckStarted().prefetcher->SetMaxPrefetchRequests(requests);
}

// A read-ahead refused because the chain is gone still reports, with the empty outcome: the
// prefetcher that asked counts on exactly one answer per fetch.
void FileStoreActor::Fetch(const BlockStore::GetRequest& request,
                           std::function<void(BlockStore::PrefetchOutcome)> done)
{
    if (!core || !prefetcher)
    {
        done(BlockStore::PrefetchOutcome{});
        return;
    }
    const Started started = CheckStarted();
    started.prefetcher->Fetch(request, std::move(done));
}

void FileStoreActor::FetchAsync(const BlockStore::GetRequest& request,
                                std::function<void(BlockStore::PrefetchOutcome)> done)
{
    if (!core || !prefetcher)
    {
        done(BlockStore::PrefetchOutcome{});
        return;
    }
    CheckStarted().prefetcher->FetchAsync(request, std::move(done));
}

void FileStoreActor::SyncHubTime(const HubTimeInfo& sample)
{
    timeProvider->SyncHubTime(sample);
}

} // namespace FileStore
