/*
 * Preloads entries by sending one get request per block through the controller and counting the
 * answers. DoIssueIo sends one request or closes an entry that has nothing to fetch; each answer
 * arrives in OnFetchDone or OnFetchRetry, which update the counters and end in OnIoFinished.
 * Requests handed back wait in the retries list and go out before new blocks. The issued and
 * completed counts of an entry, the retries and the number of outstanding fetches together decide
 * whether work is left.
 */
#include "FileSystem/Preloader/GetRequestPreloader.h"

#include "Common/Log/Logger.h"
#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"

#include <algorithm>

void GetRequestPreloader::DoIssueIo()
{
    EntryPreload& entry = *current;
    // A waiting retry is served first, whatever the current entry is, and may belong to an earlier
    // one.
    if (HasWaitingRetry() ||
        (entry.entry.type == FsEntry::Type::File && entry.issuedBlocks < entry.blockCount))
    {
        FetchAsync();
        return;
    }
    // Must be reached once per file without blocks, since each pass adds one to totalFiles.
    if (entry.entry.type == FsEntry::Type::File)
    {
        // A file without blocks.
        FinishFile(entry, "Preloading ");
        return;
    }
    SetNothingToFetch(entry);
    if (iterator)
    {
        iterator->MarkFinished(entry);
    }
}

// Makes both counts equal to blockCount: with 3 blocks, IsCurrentEntryIssued sees 3 <= 3 and
// HasPendingWork finds no difference, so the entry holds nothing up.
void SetNothingToFetch(EntryPreload& entry)
{
    entry.issuedBlocks = entry.blockCount;
    entry.completedBlocks = entry.blockCount;
}

void GetRequestPreloader::FinishFile(const EntryPreload& entry, const char* prefix)
{
    if (iterator)
    {
        iterator->MarkFinished(entry);
    }
    ++totalFiles;
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, prefix, entry.entry.name, " completed.");
    }
}

bool GetRequestPreloader::HasWaitingRetry() const
{
    return std::any_of(retries.begin(), retries.end(),
                       [](const RetryRequest& retry) { return !retry.inFlight; });
}

bool GetRequestPreloader::HasPendingWork() const
{
    // Checked before the state, so even a finished preloader reports work until its fetches and
    // directory reads are back and its retries are gone. The current entry is looked at only when
    // the preloader is not finished.
    if (outstandingFetches != 0 || GetOutstandingReadDirs() != 0 ||
        (iterator && iterator->HasMore()) || !retries.empty())
    {
        return true;
    }
    if (IsFinished(state))
    {
        return false;
    }
    return current->completedBlocks != current->blockCount;
}

bool GetRequestPreloader::IsCurrentEntryIssued() const
{
    return !HasWaitingRetry() && current->blockCount <= current->issuedBlocks;
}

void GetRequestPreloader::FetchAsync()
{
    // Counted before the request is handed over, so the decrement in either callback always has
    // its matching increment.
    ++outstandingFetches;
    std::shared_ptr<BlockStore::GetRequest> request;
    std::shared_ptr<EntryPreload> entry;
    const auto waiting = std::find_if(retries.begin(), retries.end(),
                                      [](const RetryRequest& retry) { return !retry.inFlight; });
    if (waiting != retries.end())
    {
        // Stays in the list, marked, so that the next call does not pick it again and its answer
        // can be matched to it.
        waiting->inFlight = true;
        request = waiting->request;
        entry = waiting->entry;
    }
    else
    {
        entry = current;
        // Takes the block and advances in one step: a file of 3 blocks yields the half-open ranges
        // {0, 1}, {1, 2} and {2, 3}, and issuedBlocks ends at 3.
        const std::uint32_t block = entry->issuedBlocks++;
        request = std::make_shared<BlockStore::GetRequest>();
        request->id = ExtendedObjectId(entry->entry.fileId, entry->entry.snapshotId);
        request->blocks = {block, block + 1};
        request->flags = BaseFlags;
        request->key = entry->key;
        // Runs for first attempts only; a repeat carries the flags and size over from the request
        // that was handed back.
        PrepareRequest(*request);
    }
    // The callbacks share ownership of the entry, because `current` may have moved on by the time
    // they run. They hold the preloader by plain pointer, so it has to outlive its outstanding
    // fetches.
    controller->FetchAsync(
        request,
        [this, entry](const std::shared_ptr<BlockStore::GetRequest>& done) {
            OnFetchDone(done, entry);
        },
        [this, entry](const std::shared_ptr<BlockStore::GetRequest>& handedBack) {
            OnFetchRetry(handedBack, entry);
        });
}

std::list<GetRequestPreloader::RetryRequest>::iterator
GetRequestPreloader::FindInFlight(const BlockStore::GetRequest& request)
{
    // A request covers one block, so the file and the first block identify it. Waiting retries are
    // passed over, as no answer can belong to them.
    return std::find_if(retries.begin(), retries.end(), [&](const RetryRequest& retry) {
        return retry.inFlight && retry.request->id.fileId == request.id.fileId &&
               retry.request->blocks.first == request.blocks.first;
    });
}

void GetRequestPreloader::OnFetchDone(const std::shared_ptr<BlockStore::GetRequest>& request,
                                      const std::shared_ptr<EntryPreload>& entry)
{
    --outstandingFetches;
    ++totalFetches;
    const auto repeated = FindInFlight(*request);
    // Erased before OnIoFinished, since a retry left in the list would count as pending work.
    if (repeated != retries.end())
    {
        retries.erase(repeated);
    }
    totalBytes += request->cacheHitBytes + request->cacheMissBytes;
    // Answers may come in any order; the one that brings the count to blockCount finishes the
    // file, whichever block it carried.
    if (++entry->completedBlocks == entry->blockCount)
    {
        FinishFile(*entry, "Preloading ");
    }
    OnIoFinished();
}

void GetRequestPreloader::OnFetchRetry(const std::shared_ptr<BlockStore::GetRequest>& request,
                                       const std::shared_ptr<EntryPreload>& entry)
{
    --outstandingFetches;
    const auto repeated = FindInFlight(*request);
    if (repeated != retries.end())
    {
        // Failed again: it goes back to waiting. The block is not counted as completed, so its
        // file stays unfinished until a repeat succeeds.
        repeated->inFlight = false;
    }
    else
    {
        // What the request asks for, without what the failed attempt wrote into its results.
        auto repeat = std::make_shared<BlockStore::GetRequest>(
            request->id, request->blocks, request->flags, request->sizeInBlocks, request->key);
        retries.push_back({std::move(repeat), entry, false});
    }
    // Comes after the retry is queued, so that a check for pending work made from here already
    // sees it.
    OnIoFinished();
}
