#include "BlockStore/Cache/CacheUpdater.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Cache/BackendUpdateRequest.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/HeldLayoutRecords.h"
#include "BlockStore/Cache/Interfaces/CacheCollaborators.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Cache/ObjectFlushPausedException.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "BlockStore/Common/HeldLayoutOutdatedException.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "DevSupport/DebugPointManager.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace BlockStore {

namespace CacheUpdaterLocal {

// `paused`: uploads are paused because the store below cannot be reached. The pages stay dirty
// and go once it answers, which callers must be able to tell from a flush that failed.
[[noreturn]] void ThrowFlushFailed(CacheBase* cache, bool paused)
{
    const std::string dirty = "dirtyBytes=" + std::to_string(cache->GetPageMap()->GetDirtyBytes());
    if (paused)
    {
        THROW_EXCEPTION(ObjectFlushPausedException("Cache failed to flush."), dirty);
    }
    THROW_EXCEPTION(IoException("Cache failed to flush."), dirty);
}

// `later` applied after `earlier`: the later times and tiering, the larger sizes. A held
// truncation (never in a block) stays one: the changes after it grow the file from its size.
// REQUIRES: `later` is no truncation unless `earlier` is none either.
FileMetadataOperation MergeLater(const FileMetadataOperation& earlier,
                                 const FileMetadataOperation& later)
{
    if (later.truncate)
    {
        return later;
    }
    FileMetadataOperation merged = later;
    merged.blockSize = std::max(earlier.blockSize, later.blockSize);
    merged.fileSize = std::max(earlier.fileSize, later.fileSize);
    merged.truncate = earlier.truncate;
    return merged;
}

} // namespace CacheUpdaterLocal

CacheUpdater::TrackedUpload::TrackedUpload(CacheBase* cache,
                                           std::shared_ptr<BackendUpdateRequest> request)
    : cache(cache)
    , page(request->GetPage())
    , listener(request->GetPage().listener)
    , request(std::move(request))
{}

void CacheUpdater::TrackedUpload::Start(FutureRef<void> sent) noexcept
{
    future = std::move(sent);
    flushingEntry = cache->GetFlushingPages().Claim(page.pageId);
}

CacheUpdater::TrackedUpload::~TrackedUpload()
{
    if (!future)
    {
        return;
    }
    try
    {
        // Only its own entry: one a later upload of the page id claimed is that upload's, and
        // erased here it would read as idle, so that a write of the page would no longer keep
        // that upload from marking it clean.
        cache->GetFlushingPages().EraseOwned(page.pageId, flushingEntry);
        if (listener != nullptr)
        {
            listener->OnBackendUpdate(page.objectId);
        }
    }
    catch (const std::exception& error)
    {
        cache->GetLogger().Log(LogLevel::Error, "Failed to end the upload of ", page, ": ",
                               error.what());
    }
}

CacheUpdater::CacheUpdater(CacheBase* cache, std::uint64_t inFlightBudget,
                           std::uint64_t leastQuietRuns)
    : cache(cache)
    , logger(cache->GetLogger())
    , mutex(cache->GetActorContext())
    , inFlightBudget(inFlightBudget)
    , chronological(cache)
    , flushManager(cache)
    , iterator({&flushManager, &chronological})
    , leastQuietRuns(leastQuietRuns)
    , quietRuns(leastQuietRuns)
    , faults(cache->GetLogger())
{
    cache->GetFlushingPages().KeepDepartures(CacheBase::FlushingState::Held, keptDepartures);
}

CacheUpdater::~CacheUpdater()
{
    if (enabled)
    {
        try
        {
            // No commit from a destructor: the held pages stay dirty for the next start.
            DisableImpl(false);
        }
        catch (const std::exception& error)
        {
            logger.Log(LogLevel::Warning, "Disabling cache backend writes failed: ", error.what());
        }
    }
    // The store below may still be working on an abandoned upload's put request, which lives in
    // the request: the future's continuation keeps it until the answer has arrived.
    for (TrackedUpload& upload : requests)
    {
        if (upload.future && !upload.future->IsDelivered())
        {
            upload.future->SetThen([kept = upload.request](FutureMessage*) {});
        }
    }
}

std::uint32_t CacheUpdater::MaxUpdateRequestsFor(std::uint32_t limit)
{
    // In 64 bits: a limit above 429,496,729 would wrap the product in 32 bits and end up far
    // below the limit itself.
    const std::uint64_t product = 10ull * limit;
    if (product <= maxUpdateRequestsCap)
    {
        return static_cast<std::uint32_t>(product);
    }
    return limit <= maxUpdateRequestsCap ? static_cast<std::uint32_t>(maxUpdateRequestsCap) : limit;
}

void CacheUpdater::Enable(const CacheSettings& settings)
{
    if (enabled)
    {
        return;
    }
    chronological.SetLag(settings.uploadDelay * 1'000'000ull);
    // Rounded up: a run each schedule interval.
    const std::uint64_t interval = std::max<std::uint64_t>(settings.scheduleUploadInterval, 1);
    quietRuns = std::max((quietCommitFactor * settings.uploadDelay + interval - 1) / interval,
                         leastQuietRuns);
    rescheduleDelay = settings.scheduleUploadInterval;
    pageSize = settings.pageSize;
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info,
                   "Enabling cache backend writes. updateDelay=", settings.uploadDelay,
                   "ms, rescheduleDelay = ", settings.scheduleUploadInterval, "ms");
    }
    enabled = true;
    flushManager.Enable();
    ResetIterators();
    LoadParked();
    // A parked file's layout goes back below before anything else of the file does.
    ScheduleUpdates(!parked.empty());
}

void CacheUpdater::Disable()
{
    DisableImpl(true);
}

void CacheUpdater::DisableImpl(bool commitHeld)
{
    if (!enabled)
    {
        return;
    }
    flushManager.Disable();
    enabled = false;
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "Disabling cache backend writes. Waiting for ", inFlight.size(),
                   " active writes...");
    }
    mutex.Lock();
    if (commitHeld)
    {
        try
        {
            SettleHeld(Settle::AllUp);
        }
        catch (const std::exception& error)
        {
            logger.Log(LogLevel::Warning, "Committing the uploaded files failed: ", error.what());
        }
    }
    // What the store below holds of the others may go with it before writes are enabled again:
    // they go again then, and the parked layouts are given back first.
    held.clear();
    heldByPage.clear();
    heldByFile.clear();
    for (auto& [file, entry] : parked)
    {
        entry.resumed = false;
    }
    mutex.Unlock();
}

void CacheUpdater::ScheduleUpdates(bool immediate)
{
    if (!enabled)
    {
        return;
    }
    // While uploads fail on local storage, an immediate run would only send another upload into
    // a new object that fails to commit: the retries keep to their growing delays.
    immediate = immediate && !faults.IsFailing();
    if (immediate)
    {
        if (immediateRunPending)
        {
            return;
        }
        immediateRunPending = true;
    }
    else if (scheduledRuns > 0)
    {
        return;
    }
    ++scheduledRuns;
    cache->GetDeferredUpdateHelper()->ScheduleDeferredUpdate(
        immediate ? 0 : faults.GetRetryDelay(rescheduleDelay), shared_from_this());
}

void CacheUpdater::ProcessUpdates()
{
    ProcessUpdatesImpl(false, nullptr, immediateRunPending);
}

void CacheUpdater::ProcessImmediateUpdates()
{
    ProcessUpdatesImpl(false, nullptr, true);
}

void CacheUpdater::ProcessUpdatesImpl(bool flush, const std::uint64_t* limit, bool immediate)
{
    DEBUG_POINT("Cache.CacheUpdater.beginProcessUpdates");
    if (!enabled)
    {
        --scheduledRuns;
        immediateRunPending = false;
        // With write-back off nothing will upload the pages: a flush that leaves them dirty has
        // failed, and saying otherwise would let the caller believe its data is below.
        if (flush && cache->GetPageMap()->GetDirtyBytes() > 0)
        {
            CacheUpdaterLocal::ThrowFlushFailed(cache, false);
        }
        return;
    }
    mutex.Lock();
    ScopedAction unlock([this] {
        flushing = false;
        mutex.Unlock();
    });
    flushing = flush;
    // The runs a waiting write or a flush asks for at once come as often as the writer makes
    // them, not with the schedule's clock: a writer held up by the cache is not quiet.
    if (!immediate)
    {
        CountQuietRuns();
    }
    chronological.SetForce(flush);
    RunOutcome outcome = RunOutcome::DirtyLeft;
    try
    {
        outcome = RunUploadLoop(limit, flush);
    }
    catch (const std::exception& error)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error,
                       "Unhandled exception while processing a put: ", error.what());
        }
    }
    --scheduledRuns;
    immediateRunPending = false;
    faults.OnPassEnded();
    if (faults.FailsWrites())
    {
        cache->FailWaitingWrites(faults);
    }
    if (outcome != RunOutcome::Clean)
    {
        ScheduleUpdates(false);
        if (flush && outcome == RunOutcome::DirtyLeft)
        {
            CacheUpdaterLocal::ThrowFlushFailed(cache, maxUpdateRequests == 0);
        }
    }
}

std::uint64_t CacheUpdater::GetInFlightLimit() const
{
    std::uint64_t limit = maxUpdateRequests;
    if (pageSize != 0)
    {
        limit = std::min(limit, std::max<std::uint64_t>(inFlightBudget / pageSize, 1));
    }
    return faults.IsFailing() ? std::min<std::uint64_t>(limit, 1) : limit;
}

void CacheUpdater::CheckWritesMayWait() const
{
    if (faults.FailsWrites())
    {
        faults.ThrowFault();
    }
}

CacheUpdater::RunOutcome CacheUpdater::StartUploads(const std::uint64_t* limit)
{
    // Pages offered and not sent (changed meanwhile, discarded) in this call: meeting one again
    // means the sources went round without anything to send, and asking on would never end.
    std::set<std::uint64_t> notSent;
    // A page taken from the sources, on its way to an upload. The lists' places are made before
    // the send: once the put is under way, nothing may throw before an upload tracks it, or the
    // page would stay marked as sent for ever and its request, which owns the put's request,
    // would go while the store below used it.
    struct Pending
    {
        DirtyPageEntry entry;
        Uploads tracked;
        std::list<FutureRef<void>> inFlightPlace = std::list<FutureRef<void>>(1);
        bool done = false;
    };
    // The page goes back to its source's next pass unless it is uploading: a flush manager that
    // counted it must hear that it was not uploaded.
    const auto notUploaded = [](Pending& pending) {
        if (!pending.done && pending.entry.page.listener != nullptr)
        {
            pending.entry.page.listener->OnBackendUpdate(pending.entry.page.objectId);
        }
        pending.done = true;
    };
    while (enabled && inFlight.size() < GetInFlightLimit())
    {
        // The pages of a batch are read beside the actor and at once, which then serves others
        // while it waits: reading each in turn on the actor's thread kept it from the writes.
        const std::uint64_t room =
            std::min<std::uint64_t>(GetInFlightLimit() - inFlight.size(), readsAtOnce);
        std::list<Pending> batch;
        const ScopedAction tellRest([&batch, &notUploaded] {
            for (Pending& pending : batch)
            {
                notUploaded(pending);
            }
        });
        std::optional<RunOutcome> ended;
        // Until its send marks it as uploading, a page of the batch is still offered by the
        // other source, or by its own after a restart.
        std::set<std::uint64_t> inBatch;
        while (enabled && batch.size() < room)
        {
            Pending& pending = batch.emplace_back();
            pending.entry = iterator.Next();
            const PageDescriptor& page = pending.entry.page;
            if (pending.entry.IsEmpty())
            {
                pending.done = true;
                ended = RunOutcome::Clean;
                break;
            }
            const bool seenAlready = notSent.count(page.pageId) != 0;
            const bool beyondLimit = limit != nullptr && page.modTime > *limit;
            if (seenAlready || beyondLimit)
            {
                notUploaded(pending);
                ended = beyondLimit ? RunOutcome::LimitReached : RunOutcome::Clean;
                break;
            }
            if (!inBatch.insert(page.pageId).second)
            {
                notUploaded(pending);
                break;
            }
            if (IsKnownDamaged(page))
            {
                notUploaded(pending);
                flushManager.FailFlush(page.objectId);
                notSent.insert(page.pageId);
                continue;
            }
            // Below, the page would build on the stored layout without the parked pages.
            if (!Resume(page.objectId))
            {
                notUploaded(pending);
                notSent.insert(page.pageId);
                continue;
            }
            pending.tracked.emplace_back(cache,
                                         std::make_shared<BackendUpdateRequest>(cache, page));
            if (!pending.tracked.back().request->PrepareRead())
            {
                notUploaded(pending);
                notSent.insert(page.pageId);
            }
        }
        // Started together, the batch's reads wake one thread of the page file, not one each.
        std::vector<BackendUpdateRequest*> prepared;
        for (Pending& pending : batch)
        {
            if (!pending.done)
            {
                prepared.push_back(pending.tracked.back().request.get());
            }
        }
        BackendUpdateRequest::StartReads(prepared);
        for (Pending& pending : batch)
        {
            if (pending.done)
            {
                continue;
            }
            BackendUpdateRequest& request = *pending.tracked.back().request;
            FutureRef<void> future = request.FinishSend();
            if (!future)
            {
                notUploaded(pending);
                if (request.IsPageDamaged())
                {
                    RememberDamaged(pending.entry.page);
                    flushManager.FailFlush(pending.entry.page.objectId);
                }
                notSent.insert(pending.entry.page.pageId);
                continue;
            }
            pending.done = true;
            pending.inFlightPlace.front() = future;
            pending.tracked.back().Start(std::move(future));
            inFlight.splice(inFlight.end(), pending.inFlightPlace);
            requests.splice(requests.end(), pending.tracked);
        }
        if (ended)
        {
            return *ended;
        }
    }
    return RunOutcome::Clean;
}

FutureRef<void> CacheUpdater::AwaitAnyUpload()
{
    if (FutureRef<void> future = TakeDeliveredUpload())
    {
        return future;
    }
    auto futures = std::make_unique<FutureList>(inFlight.begin(), inFlight.end());
    const std::shared_ptr<FutureMessage> delivered =
        cache->GetActorContext()->GetHost()->AsResumableHost()->AwaitAny(std::move(futures));
    auto ready =
        std::find_if(inFlight.begin(), inFlight.end(), [&delivered](const FutureRef<void>& future) {
            return future.get() == delivered.get();
        });
    if (ready == inFlight.end())
    {
        THROW_EXCEPTION(InternalErrorException(), "An upload not in flight was delivered");
    }
    FutureRef<void> future = std::move(*ready);
    inFlight.erase(ready);
    return future;
}

FutureRef<void> CacheUpdater::TakeDeliveredUpload()
{
    auto ready = std::find_if(inFlight.begin(), inFlight.end(),
                              [](const FutureRef<void>& future) { return future->IsDelivered(); });
    if (ready == inFlight.end())
    {
        return nullptr;
    }
    FutureRef<void> future = std::move(*ready);
    inFlight.erase(ready);
    return future;
}

bool CacheUpdater::OnUploadDelivered(const FutureRef<void>& future)
{
    auto upload =
        std::find_if(requests.begin(), requests.end(), [&future](const TrackedUpload& candidate) {
            return candidate.future == future;
        });
    if (upload == requests.end())
    {
        THROW_EXCEPTION(InternalErrorException(), "An upload without its request finished");
    }
    BackendUpdateRequest& request = *upload->request;
    request.OnUpdateFinished(future);
    ++finishedNotCompleted;
    // A stored block whose layout is held below has not got past a full disk under the metadata
    // store yet: the success counts once its file's commit succeeds.
    if (request.GetOutcome() != BackendUpdateRequest::Outcome::Succeeded)
    {
        faults.OnUploadFailed(request.GetLocalFault(), request.GetFailureText());
    }
    const bool succeeded = request.Succeeded();
    if (!succeeded)
    {
        ResetIterators();
        for (auto later = std::next(upload); later != requests.end(); ++later)
        {
            later->request->MarkFailedDueToPreviousFailures(request);
        }
    }
    return succeeded;
}

CacheUpdater::RunOutcome CacheUpdater::RunUploadLoop(const std::uint64_t* limit, bool flush)
{
    bool limitReached = false;
    bool start = true;
    // After a failed commit the run starts nothing more: the file's pages would go again at once,
    // and a commit that keeps failing would keep the run going.
    commitFailed = false;
    ResumeAll();
    for (;;)
    {
        // Pages for the waiting writes, without publishing a part of a file.
        if (ParkHeld())
        {
            start = true;
        }
        // A held file may get no other answered upload (its last dirty page was cut, or written
        // before it went), and a released upload must go again: the pages they free or release
        // are sent, and a flush waiting for them is told.
        if (SettleHeld(Settle::Needed) && !commitFailed)
        {
            start = true;
        }
        if (start && StartUploads(limit) == RunOutcome::LimitReached)
        {
            limitReached = true;
        }
        start = false;
        if (inFlight.empty())
        {
            if (!flush || held.empty())
            {
                break;
            }
            // Committed whatever the rest of the files: what the flush covers is below. The
            // uploads failing meanwhile leave their files held; the next run goes on.
            if (!SettleHeld(Settle::Every))
            {
                break;
            }
            continue;
        }
        Deliveries deliveries;
        TakeDeliveries(AwaitAnyUpload(), deliveries);
        FinishInOrder(deliveries);
        if (deliveries.anyFailed || commitFailed)
        {
            limitReached = false;
        }
        start = deliveries.anySucceeded && !commitFailed;
    }
    if (limitReached)
    {
        return RunOutcome::LimitReached;
    }
    return cache->GetPageMap()->GetDirtyBytes() > 0 ? RunOutcome::DirtyLeft : RunOutcome::Clean;
}

void CacheUpdater::TakeDeliveries(FutureRef<void> first, Deliveries& deliveries)
{
    for (FutureRef<void> future = std::move(first); future; future = TakeDeliveredUpload())
    {
        if (OnUploadDelivered(future))
        {
            deliveries.anySucceeded = true;
        }
        else
        {
            deliveries.anyFailed = true;
        }
    }
}

void CacheUpdater::FinishInOrder(Deliveries& deliveries)
{
    using CacheUpdaterLocal::MergeLater;
    const ScopedAction endRecording([this] { EndRecording(); });
    // The uploads of the files whose uploads in the list are all answered, in the list's order.
    std::vector<Uploads::iterator> due;
    std::unordered_set<const BackendUpdateRequest*> taken;
    const auto takeDue = [this, &due, &taken] {
        const std::size_t before = due.size();
        std::unordered_set<FileId> waiting;
        for (const TrackedUpload& upload : requests)
        {
            if (!upload.request->IsCompleted())
            {
                waiting.insert(upload.page.objectId);
            }
        }
        for (auto upload = requests.begin(); upload != requests.end(); ++upload)
        {
            if (!waiting.contains(upload->page.objectId) &&
                taken.insert(upload->request.get()).second)
            {
                due.push_back(upload);
            }
        }
        return before;
    };
    // The due uploads that wait below for the rest of their file, and the held ones whose file
    // was committed.
    std::unordered_set<const BackendUpdateRequest*> toHold;
    std::vector<Uploads::iterator> committedHeld;
    // Whatever happens below, these requests are done with: they leave the list (for the held
    // list, or dropped), and a page still dirty (after a failure, or when the transaction fails)
    // is found again by a later pass.
    ScopedAction remove([this, &due, &toHold, &committedHeld] {
        for (const Uploads::iterator& upload : due)
        {
            --finishedNotCompleted;
            if (toHold.contains(upload->request.get()))
            {
                // Released while this ran: the next prune must look at the held uploads again.
                if (upload->released)
                {
                    ++releases;
                }
                held.splice(held.end(), requests, upload);
                heldByPage.emplace(upload->page.pageId, upload);
                upload->heldSequence = ++heldSequence;
                HeldFile& ofFile = heldByFile[upload->page.objectId];
                ofFile.bySequence.emplace(upload->heldSequence, upload);
                ofFile.byTime.emplace(
                    std::pair{upload->request->GetSentModTime(), upload->page.pageId}, upload);
            }
            else
            {
                requests.erase(upload);
            }
        }
        for (const Uploads::iterator& upload : committedHeld)
        {
            EraseHeld(upload);
        }
    });
    CacheBase::FlushingPagesTable& flushingPages = cache->GetFlushingPages();
    std::vector<BackendUpdateRequest*> recorded;
    std::vector<FileId> committedParked;
    for (std::size_t first = takeDue(); first < due.size(); first = takeDue())
    {
        // The newly due uploads by file, each file's in its uploads' order.
        std::vector<FileId> files;
        std::unordered_map<FileId, std::vector<BackendUpdateRequest*>> ofFile;
        // Released meanwhile: the store below no longer has their blocks.
        std::unordered_set<const BackendUpdateRequest*> released;
        for (std::size_t i = first; i < due.size(); ++i)
        {
            BackendUpdateRequest& request = *due[i]->request;
            if (due[i]->released)
            {
                released.insert(&request);
            }
            if (request.GetOutcome() == BackendUpdateRequest::Outcome::Failed)
            {
                cache->OnBackendWriteFailed();
            }
            std::vector<BackendUpdateRequest*>& uploads = ofFile[request.GetPage().objectId];
            if (uploads.empty())
            {
                files.push_back(request.GetPage().objectId);
            }
            uploads.push_back(&request);
        }
        for (const FileId& file : files)
        {
            const std::vector<BackendUpdateRequest*>& uploads = ofFile[file];
            // A failed upload leaves its file's other pages dirty too: completed, they would
            // take their metadata changes with them, and the file's new size would then wait on
            // the failed page alone, whose own change may not reach as far. Its failure may
            // also be a commit below that dropped what was held of the file.
            const bool failed = std::any_of(
                uploads.begin(), uploads.end(), [&released](const BackendUpdateRequest* request) {
                    return !request->Succeeded() || released.contains(request);
                });
            if (failed)
            {
                Release(file);
                continue;
            }
            std::vector<BackendUpdateRequest*> kept;
            for (BackendUpdateRequest* request : uploads)
            {
                cache->AddBackendBytesWritten(request->GetSentBytes());
                if (request->IsUploadKept())
                {
                    kept.push_back(request);
                }
            }
            if (kept.empty())
            {
                continue;
            }
            FileMetadataOperation change = kept.front()->GetMetadataUpdate();
            const auto heldChange = heldMetadata.find(file);
            if (heldChange != heldMetadata.end())
            {
                change = MergeLater(heldChange->second, change);
            }
            for (const BackendUpdateRequest* request : kept)
            {
                change = MergeLater(change, request->GetMetadataUpdate());
            }
            const bool others = HasOtherDirtyPages(file, kept);
            // Held from here on (a commit drops it): a file that can be parked needs its change.
            heldMetadata.insert_or_assign(file, change);
            // Committed at every moment its pages are all up, a file whose writer is slower than
            // the uploads would reach others in steps: it waits until something needs it.
            const bool deferred = !others && !IsCommitNeeded(file, kept);
            // What a commit of the file covers; only a commit needs it listed.
            std::vector<Uploads::iterator> heldOfFile;
            std::vector<BackendUpdateRequest*> group;
            const auto listGroup = [&] {
                group = HeldOf(file, &heldOfFile);
                group.insert(group.end(), kept.begin(), kept.end());
            };
            if (others && faults.IsFailing())
            {
                listGroup();
                // While commits fail on local storage the layout goes below with each upload
                // (the write-back sends one at a time then), so that every pass meets the failure
                // and waiting writes hear of it instead of waiting for a file's last page; the
                // size still waits for the last one.
                if (Resume(file) && CommitFile(file, nullptr, heldOfFile))
                {
                    heldMetadata.insert_or_assign(file, change);
                    recorded.insert(recorded.end(), group.begin(), group.end());
                    committedHeld.insert(committedHeld.end(), heldOfFile.begin(), heldOfFile.end());
                }
                continue;
            }
            if (others || deferred)
            {
                // Others must not see the blocks change one by one, nor a size that reaches
                // blocks still only here: the file waits for its last dirty page.
                heldMetadata.insert_or_assign(file, change);
                for (BackendUpdateRequest* request : kept)
                {
                    // A page written again meanwhile goes again with its new content.
                    const std::uint64_t pageId = request->GetPage().pageId;
                    if (flushingPages.Get(pageId) == CacheBase::FlushingState::Sent &&
                        cache->GetPageMap()->GetDirtyTime(pageId) == request->GetSentModTime())
                    {
                        flushingPages.Set(pageId, CacheBase::FlushingState::Held);
                        toHold.insert(request);
                    }
                }
                continue;
            }
            listGroup();
            // The change goes before the pages turn clean: a kill between leaves them dirty, and
            // their next upload applies it again.
            if (!Resume(file))
            {
                heldMetadata.insert_or_assign(file, change);
                continue;
            }
            if (!CommitFile(file, &change, heldOfFile))
            {
                continue;
            }
            heldMetadata.erase(file);
            if (parked.contains(file))
            {
                committedParked.push_back(file);
            }
            recorded.insert(recorded.end(), group.begin(), group.end());
            committedHeld.insert(committedHeld.end(), heldOfFile.begin(), heldOfFile.end());
        }
        // The uploads answered while the commits were awaited join this transaction: one commit
        // then serves many pages, where the cache's actor would otherwise commit per page and
        // fall behind the uploads of several files.
        if (FutureRef<void> delivered = TakeDeliveredUpload())
        {
            TakeDeliveries(std::move(delivered), deliveries);
        }
    }
    RecordCompleted(recorded, committedParked);
}

void CacheUpdater::RecordCompleted(const std::vector<BackendUpdateRequest*>& recorded,
                                   const std::vector<FileId>& committedParked)
{
    if (recorded.empty() && committedParked.empty())
    {
        return;
    }
    HeldLayoutRecords* records = cache->GetHeldLayoutRecords();
    TransactionScope scope(cache->GetTransactionContext());
    for (BackendUpdateRequest* request : recorded)
    {
        request->RecordCompletion();
    }
    for (const FileId& file : committedParked)
    {
        records->Erase(file);
    }
    scope.Commit();
    for (const FileId& file : committedParked)
    {
        parked.erase(file);
    }
    for (BackendUpdateRequest* request : recorded)
    {
        request->OnCompletionCommitted();
    }
}

std::vector<BackendUpdateRequest*> CacheUpdater::HeldOf(const FileId& file,
                                                        std::vector<Uploads::iterator>* positions)
{
    std::vector<BackendUpdateRequest*> found;
    const auto ofFile = heldByFile.find(file);
    if (ofFile == heldByFile.end())
    {
        return found;
    }
    for (const auto& [sequence, upload] : ofFile->second.bySequence)
    {
        if (!upload->released)
        {
            found.push_back(upload->request.get());
            if (positions != nullptr)
            {
                positions->push_back(upload);
            }
        }
    }
    return found;
}

bool CacheUpdater::HasHeld(const FileId& file) const
{
    const auto ofFile = heldByFile.find(file);
    return ofFile != heldByFile.end() &&
           std::any_of(ofFile->second.bySequence.begin(), ofFile->second.bySequence.end(),
                       [](const auto& entry) { return !entry.second->released; });
}

std::uint64_t CacheUpdater::NewestHeldUploadTime(const FileId& file) const
{
    const auto ofFile = heldByFile.find(file);
    if (ofFile == heldByFile.end())
    {
        return 0;
    }
    const auto& byTime = ofFile->second.byTime;
    const auto newest = std::find_if(byTime.rbegin(), byTime.rend(),
                                     [](const auto& entry) { return !entry.second->released; });
    return newest == byTime.rend() ? 0 : newest->first.first;
}

bool CacheUpdater::PruneHeld()
{
    const CacheBase::FlushingPagesTable& flushingPages = cache->GetFlushingPages();
    CacheMapperBase* pageMap = cache->GetPageMap();
    // A page turns held only at the dirty time its upload carries, and a write or a removal of it
    // takes it out of the held state in the same step as it changes that time: while no page has
    // left the state since the last prune, the page map's times agree with every held upload, and
    // looking them all up on every run made the runs grow with the held pages of a large file.
    const std::uint64_t departures = flushingPages.GetDepartures(CacheBase::FlushingState::Held);
    // Nor can an upload have been released, or its page have left the held state, when neither
    // happened since: the uploads held since the last prune turned held only just now.
    if (departures == heldDeparturesPruned && releases == releasesPruned)
    {
        return false;
    }
    const bool checkTimes = departures != heldDeparturesPruned;
    // A page written again is KeepDirty, a removed one Removed; dropping the upload ends that
    // state, and the page map's walk finds the page again. The time tells an upload whose page
    // left the state from a later upload of the same page id held since.
    const auto isStale = [&flushingPages, pageMap, checkTimes](const TrackedUpload& upload) {
        return upload.released ||
               flushingPages.Get(upload.page.pageId) != CacheBase::FlushingState::Held ||
               (checkTimes &&
                pageMap->GetDirtyTime(upload.page.pageId) != upload.request->GetSentModTime());
    };
    std::vector<Uploads::iterator> stale;
    // Without a release only the uploads of the pages that left the state can have gone stale:
    // parking or committing one file while others are held then costs its own pages only.
    const bool told =
        releases == releasesPruned &&
        flushingPages.ForEachDepartureSince(heldDeparturesPruned, [&](std::uint64_t pageId) {
            const auto [first, last] = heldByPage.equal_range(pageId);
            for (auto found = first; found != last; ++found)
            {
                if (isStale(*found->second))
                {
                    stale.push_back(found->second);
                }
            }
        });
    if (!told)
    {
        stale.clear();
        for (auto upload = held.begin(); upload != held.end(); ++upload)
        {
            if (isStale(*upload))
            {
                stale.push_back(upload);
            }
        }
    }
    heldDeparturesPruned = departures;
    releasesPruned = releases;
    if (stale.empty())
    {
        return false;
    }
    // A page that left the state more than once is told as often.
    std::sort(stale.begin(), stale.end(),
              [](const Uploads::iterator& a, const Uploads::iterator& b) {
                  // The built-in < leaves pointers to unrelated objects unordered; std::less
                  // orders them.
                  return std::less<const TrackedUpload*>()(&*a, &*b);
              });
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
    for (const Uploads::iterator& upload : stale)
    {
        EraseHeld(upload);
    }
    ResetIterators();
    return true;
}

void CacheUpdater::EraseHeld(Uploads::iterator upload)
{
    const auto [first, last] = heldByPage.equal_range(upload->page.pageId);
    for (auto found = first; found != last; ++found)
    {
        if (found->second == upload)
        {
            heldByPage.erase(found);
            break;
        }
    }
    if (const auto ofFile = heldByFile.find(upload->page.objectId); ofFile != heldByFile.end())
    {
        ofFile->second.bySequence.erase(upload->heldSequence);
        auto& byTime = ofFile->second.byTime;
        const auto [first, last] =
            byTime.equal_range({upload->request->GetSentModTime(), upload->page.pageId});
        for (auto found = first; found != last; ++found)
        {
            if (found->second == upload)
            {
                byTime.erase(found);
                break;
            }
        }
        if (ofFile->second.bySequence.empty())
        {
            heldByFile.erase(ofFile);
        }
    }
    held.erase(upload);
}

std::vector<FileId> CacheUpdater::FilesNotListed(bool withParked) const
{
    std::unordered_set<FileId> listed;
    for (const TrackedUpload& upload : requests)
    {
        listed.insert(upload.page.objectId);
    }
    std::vector<FileId> files;
    std::unordered_set<FileId> seen;
    const auto add = [&](const FileId& file) {
        if (!listed.contains(file) && seen.insert(file).second)
        {
            files.push_back(file);
        }
    };
    // In the order of each file's first held upload, as a walk of the held list meets them.
    std::vector<std::pair<std::uint64_t, const FileId*>> firstHeld;
    firstHeld.reserve(heldByFile.size());
    for (const auto& [file, uploads] : heldByFile)
    {
        firstHeld.emplace_back(uploads.bySequence.begin()->first, &file);
    }
    std::sort(firstHeld.begin(), firstHeld.end());
    for (const auto& [sequence, file] : firstHeld)
    {
        add(*file);
    }
    if (withParked)
    {
        for (const auto& [file, entry] : parked)
        {
            add(file);
        }
    }
    return files;
}

bool CacheUpdater::SettleHeld(Settle mode)
{
    const ScopedAction endRecording([this] { EndRecording(); });
    bool changed = PruneHeld();
    // The held and the parked files without an upload still listed: a listed one settles its
    // file when it is answered.
    std::vector<FileId> files = FilesNotListed(true);
    std::vector<BackendUpdateRequest*> recorded;
    std::vector<FileId> committedParked;
    std::vector<Uploads::iterator> committed;
    ScopedAction drop([this, &committed] {
        for (const Uploads::iterator& upload : committed)
        {
            EraseHeld(upload);
        }
    });
    for (const FileId& file : files)
    {
        const bool isParked = parked.contains(file);
        if ((!isParked && !HasHeld(file)) ||
            (mode != Settle::Every && (HasOtherDirtyPages(file, {}) ||
                                       (mode == Settle::Needed && !IsCommitNeeded(file, {})))))
        {
            continue;
        }
        std::vector<Uploads::iterator> heldOfFile;
        const std::vector<BackendUpdateRequest*> group = HeldOf(file, &heldOfFile);
        if (!Resume(file))
        {
            continue;
        }
        changed = true;
        // A copy: a truncation may forget the held change while the commit is awaited.
        std::optional<FileMetadataOperation> change;
        if (const auto found = heldMetadata.find(file); found != heldMetadata.end())
        {
            change = found->second;
        }
        if (!CommitFile(file, change ? &*change : nullptr, heldOfFile))
        {
            continue;
        }
        heldMetadata.erase(file);
        recorded.insert(recorded.end(), group.begin(), group.end());
        committed.insert(committed.end(), heldOfFile.begin(), heldOfFile.end());
        if (isParked)
        {
            committedParked.push_back(file);
        }
    }
    RecordCompleted(recorded, committedParked);
    return changed;
}

bool CacheUpdater::IsCommitNeeded(const FileId& file,
                                  const std::vector<BackendUpdateRequest*>& uploads)
{
    // While commits fail on local storage each pass must meet the failure.
    if (flushing || faults.IsFailing() || flushManager.IsAwaited(file))
    {
        return true;
    }
    // A write waiting for pages waits for this commit, which turns them clean, unless the file
    // can be parked instead: holding it would deadlock.
    if (cache->AreWritesWaitingForPages() && !IsParkable(file, uploads))
    {
        return true;
    }
    if (quietRuns == 0)
    {
        return true;
    }
    const std::uint64_t newest = NewestHeldTime(file, uploads);
    const auto found = quietFiles.find(file);
    return found != quietFiles.end() && found->second.first == newest &&
           found->second.second >= quietRuns;
}

void CacheUpdater::CountQuietRuns()
{
    std::unordered_map<FileId, std::uint64_t> newest;
    for (const auto& [file, uploads] : heldByFile)
    {
        if (HasHeld(file))
        {
            newest[file] = NewestHeldUploadTime(file);
        }
    }
    for (const auto& [file, entry] : parked)
    {
        std::uint64_t& time = newest[file];
        time = std::max(time, entry.newestTime);
    }
    std::unordered_map<FileId, std::pair<std::uint64_t, std::uint64_t>> counted;
    for (const auto& [file, time] : newest)
    {
        const auto before = quietFiles.find(file);
        const bool same = before != quietFiles.end() && before->second.first == time;
        counted.emplace(file, std::pair{time, same ? before->second.second + 1 : 0});
    }
    quietFiles = std::move(counted);
}

bool CacheUpdater::CommitFile(const FileId& file, const FileMetadataOperation* change,
                              const std::vector<Uploads::iterator>& heldOfFile)
{
    committing = file;
    forgottenWhileCommitting = false;
    const std::shared_ptr<ActorEvent> ended =
        std::make_shared<ActorEvent>(ActorEvent::ForContext(cache->GetActorContext()));
    commitEnded = ended;
    const ScopedAction done([this, ended] {
        committing.reset();
        ended->Set();
    });
    try
    {
        Actor::AwaitCallAtCurrentPriority(cache->GetActorRef(), &BlockStoreBase::Flush,
                                          VecINodeIds{file});
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Warning, "Backend update of ", file,
                   " failed to commit its uploaded blocks: ", error.what());
        faults.OnUploadFailed(BackendFaultTracker::Classify(error),
                              CurrentExceptionToString("", ExceptionDetails::Brief));
        cache->OnBackendWriteFailed();
        commitFailed = true;
        Release(file);
        // The failed commit dropped the parked layout below with the rest.
        if (const auto found = parked.find(file); found != parked.end())
        {
            found->second.resumed = false;
        }
        return false;
    }
    faults.OnUploadSucceeded();
    // Released while the commit was awaited: the store below may have dropped them before it,
    // and then this commit found nothing of them.
    const auto parkedEntry = parked.find(file);
    const auto isReleased = [](const TrackedUpload& upload) { return upload.released; };
    const bool listedReleased =
        std::any_of(requests.begin(), requests.end(), [&file, &isReleased](const auto& upload) {
            return upload.page.objectId == file && isReleased(upload);
        });
    if (listedReleased ||
        std::any_of(
            heldOfFile.begin(), heldOfFile.end(),
            [&isReleased](const Uploads::iterator& upload) { return isReleased(*upload); }) ||
        (parkedEntry != parked.end() && !parkedEntry->second.resumed))
    {
        Release(file);
        return false;
    }
    // Committed: a truncation from here on waits until the pages are recorded clean, or it would
    // be held for pages that no later commit sends.
    if (recording.empty())
    {
        recordingEnded =
            std::make_shared<ActorEvent>(ActorEvent::ForContext(cache->GetActorContext()));
    }
    recording.insert(file);
    // A truncation meanwhile gave the file its own change; this one would bring back the size
    // from before the cut.
    if (change == nullptr || forgottenWhileCommitting)
    {
        return true;
    }
    try
    {
        cache->GetFileNodeUpdater()->UpdateGlobalMetadata(file, *change);
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Warning, "Backend update of ", file,
                   " failed to update global metadata with ", *change, ": ", error.what());
        Release(file);
        return false;
    }
    return true;
}

void CacheUpdater::EndRecording()
{
    recording.clear();
    if (const std::shared_ptr<ActorEvent> ended = std::exchange(recordingEnded, nullptr))
    {
        ended->Set();
    }
}

void CacheUpdater::Release(const FileId& file)
{
    ++releases;
    if (const auto ofFile = heldByFile.find(file); ofFile != heldByFile.end())
    {
        for (const auto& [sequence, upload] : ofFile->second.bySequence)
        {
            upload->released = true;
        }
    }
}

void CacheUpdater::ReleaseHeldUploads(const INodeId& id)
{
    ReleaseListed(id);
    if (const auto found = parked.find(id); found != parked.end())
    {
        found->second.resumed = false;
    }
}

void CacheUpdater::ReleaseAllHeldUploads()
{
    ++releases;
    for (Uploads* uploads : {&held, &requests})
    {
        for (TrackedUpload& upload : *uploads)
        {
            upload.released = true;
        }
    }
    for (auto& [file, entry] : parked)
    {
        entry.resumed = false;
    }
}

bool CacheUpdater::HasOtherDirtyPages(const FileId& file,
                                      const std::vector<BackendUpdateRequest*>& uploads)
{
    const CacheBase::FlushingPagesTable& flushingPages = cache->GetFlushingPages();
    const std::uint64_t departures = flushingPages.GetDepartures(CacheBase::FlushingState::Held);
    if (departures != carriedRunsDepartures || releases != carriedRunsReleases)
    {
        carriedRuns.clear();
        carriedRunsDepartures = departures;
        carriedRunsReleases = releases;
    }
    // The file's oldest dirty pages that held uploads carried when last asked are carried still:
    // none has left the held state, so each is still dirty at its upload's time and among the
    // file's held uploads, and none was released; later pages get later times. Walking them
    // again on every answered upload made each answer cost as much as the file's held pages.
    CarriedRun& run = carriedRuns[file];
    const std::pair<std::uint64_t, std::uint64_t> runEnd{run.time, run.pageId};
    std::set<std::pair<std::uint64_t, std::uint64_t>> carried;
    for (const BackendUpdateRequest* request : uploads)
    {
        const std::pair<std::uint64_t, std::uint64_t> at{request->GetSentModTime(),
                                                         request->GetPage().pageId};
        if (at >= runEnd)
        {
            carried.emplace(request->GetPage().pageId, request->GetSentModTime());
        }
    }
    if (const auto ofFile = heldByFile.find(file); ofFile != heldByFile.end())
    {
        const auto& byTime = ofFile->second.byTime;
        for (auto upload = byTime.lower_bound(runEnd); upload != byTime.end(); ++upload)
        {
            if (!upload->second->released)
            {
                carried.emplace(upload->first.second, upload->first.first);
            }
        }
    }
    bool other = false;
    bool leading = true;
    // The pages carried are told apart on their dirty keys alone: looking each up would make
    // every settle of a large held file read the records of all its pages.
    cache->GetPageMap()->TraverseObjectDirtyPages(
        [&other](PageDescriptor&&) {
            other = true;
            return false;
        },
        ExtendedObjectId(file), runEnd.first, runEnd.second,
        std::numeric_limits<std::uint64_t>::max(),
        [&](std::uint64_t modTime, std::uint64_t pageId) {
            if (!carried.contains({pageId, modTime}))
            {
                return false;
            }
            // Only held pages extend the run: an upload just answered may not turn held.
            if (leading && flushingPages.Get(pageId) == CacheBase::FlushingState::Held)
            {
                run.time = modTime;
                run.pageId = pageId + 1;
            }
            else
            {
                leading = false;
            }
            return true;
        });
    return other;
}

void CacheUpdater::ForgetHeldMetadata(const INodeId& id)
{
    heldMetadata.erase(id);
    if (committing == id)
    {
        forgottenWhileCommitting = true;
    }
    if (const auto found = parked.find(id); found != parked.end())
    {
        // The record must not bring the forgotten change back at the next start either.
        TransactionScope scope(cache->GetTransactionContext());
        cache->GetHeldLayoutRecords()->Write(
            {id, found->second.layout, std::nullopt, found->second.newestTime});
        scope.Commit();
    }
}

void CacheUpdater::ForgetParked(const INodeId& id)
{
    if (parked.contains(id))
    {
        TransactionScope scope(cache->GetTransactionContext());
        cache->GetHeldLayoutRecords()->Erase(id);
        scope.Commit();
        parked.erase(id);
    }
}

std::uint64_t CacheUpdater::GetParkedGeneration(const INodeId& id) const
{
    const auto found = parked.find(id);
    return found != parked.end() ? found->second.generation : 0;
}

void CacheUpdater::OnHeldLayoutCommitted(const INodeId& id, std::uint64_t generation)
{
    const auto found = parked.find(id);
    if (found == parked.end() || found->second.generation != generation)
    {
        return;
    }
    TransactionScope scope(cache->GetTransactionContext());
    cache->GetHeldLayoutRecords()->Erase(id);
    scope.Commit();
    parked.erase(found);
}

bool CacheUpdater::HoldTruncation(const INodeId& id, const FileMetadataOperation& operation)
{
    // A commit of the file's earlier uploads drops what is held of the file when it has ended,
    // and this truncation with it: it waits for the commit and for its pages to be recorded
    // clean, whereupon they are stored and the truncation goes out at once.
    for (;;)
    {
        if (committing == id)
        {
            const std::shared_ptr<ActorEvent> ended = commitEnded;
            ended->Await();
        }
        else if (recording.contains(id))
        {
            const std::shared_ptr<ActorEvent> ended = recordingEnded;
            ended->Await();
        }
        else
        {
            break;
        }
    }
    if (!cache->GetPageMap()->HasDirtyPages(ExtendedObjectId(id)))
    {
        return false;
    }
    // What was held from before the cut may reach past it and is dropped by the cut
    // (ForgetHeldMetadata); whatever is held after it builds on the truncation.
    const auto held = heldMetadata.find(id);
    heldMetadata.insert_or_assign(id, held == heldMetadata.end()
                                          ? operation
                                          : CacheUpdaterLocal::MergeLater(held->second, operation));
    return true;
}

bool CacheUpdater::IsKnownDamaged(const PageDescriptor& page) const
{
    return damagedPages.contains({page.pageId, page.modTime});
}

void CacheUpdater::RememberDamaged(const PageDescriptor& page)
{
    CacheMapperBase* pageMap = cache->GetPageMap();
    std::erase_if(damagedPages, [pageMap](const std::pair<std::uint64_t, std::uint64_t>& entry) {
        return pageMap->GetDirtyTime(entry.first) != entry.second;
    });
    damagedPages.emplace(page.pageId, page.modTime);
}

void CacheUpdater::ResetIterators()
{
    iterator.Restart();
}

void CacheUpdater::FlushAll()
{
    ++scheduledRuns;
    const std::uint64_t limit = cache->GetPageMap()->NextModTime();
    ProcessUpdatesImpl(true, &limit);
}

void CacheUpdater::AwaitFlush(const INodeId& id)
{
    ScheduleUpdates(true);
    Marker marker;
    for (const TrackedUpload& upload : requests)
    {
        if (upload.page.objectId == id && !upload.request->IsCompleted() &&
            upload.page.modTime >= marker.modTime)
        {
            marker.modTime = upload.page.modTime;
            marker.pageId = upload.page.pageId;
        }
    }
    flushManager.AwaitFlush(id, marker);
}

void CacheUpdater::SetMaxUpdateRequests(std::uint32_t limit)
{
    const std::uint32_t newMaximum = MaxUpdateRequestsFor(limit);
    if (newMaximum == maxUpdateRequests)
    {
        return;
    }
    if (maxUpdateRequests == 0)
    {
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Cache updates resumed.");
        }
        flushManager.Enable();
    }
    else if (newMaximum == 0)
    {
        flushManager.Disable();
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Cache updates paused.");
        }
    }
    maxUpdateRequests = newMaximum;
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Max update requests = ", newMaximum);
    }
}

std::uint64_t CacheUpdater::NewestHeldTime(const FileId& file,
                                           const std::vector<BackendUpdateRequest*>& uploads) const
{
    std::uint64_t newest = NewestHeldUploadTime(file);
    for (const BackendUpdateRequest* request : uploads)
    {
        newest = std::max(newest, request->GetSentModTime());
    }
    if (const auto found = parked.find(file); found != parked.end())
    {
        newest = std::max(newest, found->second.newestTime);
    }
    return newest;
}

bool CacheUpdater::MayPark(const FileId& file, const Parked** entry) const
{
    *entry = nullptr;
    if (cache->GetHeldLayoutRecords() == nullptr || faults.IsFailing() ||
        !heldMetadata.contains(file))
    {
        return false;
    }
    if (const auto found = parked.find(file); found != parked.end())
    {
        // Not back below: a report of this run would lack the parked pages.
        if (!found->second.resumed)
        {
            return false;
        }
        *entry = &found->second;
    }
    return true;
}

bool CacheUpdater::IsParkable(const FileId& file,
                              const std::vector<BackendUpdateRequest*>& uploads) const
{
    const Parked* entry = nullptr;
    if (!MayPark(file, &entry))
    {
        return false;
    }
    const auto reported = [](const BackendUpdateRequest* request) {
        const PutRequest* put = request->GetPutRequest();
        return put != nullptr && !put->heldLayout.empty();
    };
    if ((entry != nullptr && !entry->layout.empty()) ||
        std::any_of(uploads.begin(), uploads.end(), reported))
    {
        return true;
    }
    // Every upload's put reports one: the first held upload answers.
    const auto ofFile = heldByFile.find(file);
    return ofFile != heldByFile.end() &&
           std::any_of(ofFile->second.bySequence.begin(), ofFile->second.bySequence.end(),
                       [&reported](const auto& held) {
                           return !held.second->released && reported(held.second->request.get());
                       });
}

std::string CacheUpdater::ParkableLayout(const FileId& file,
                                         const std::vector<BackendUpdateRequest*>& uploads,
                                         std::uint64_t* sequence) const
{
    const Parked* entry = nullptr;
    if (!MayPark(file, &entry))
    {
        return {};
    }
    std::string layout;
    std::uint64_t newest = 0;
    if (entry != nullptr)
    {
        layout = entry->layout;
        newest = entry->sequence;
    }
    // The highest report was read after every other one, each after its put's layout was held:
    // it holds all of them.
    for (const BackendUpdateRequest* request : uploads)
    {
        const PutRequest* put = request->GetPutRequest();
        if (put != nullptr && !put->heldLayout.empty() &&
            (layout.empty() || put->heldSequence > newest))
        {
            layout = put->heldLayout;
            newest = put->heldSequence;
        }
    }
    if (sequence != nullptr)
    {
        *sequence = newest;
    }
    return layout;
}

bool CacheUpdater::ParkHeld()
{
    HeldLayoutRecords* records = cache->GetHeldLayoutRecords();
    if (records == nullptr || held.empty() || flushing || faults.IsFailing() ||
        !cache->AreWritesWaitingForPages())
    {
        return false;
    }
    PruneHeld();
    const std::vector<FileId> files = FilesNotListed(false);
    bool any = false;
    for (const FileId& file : files)
    {
        std::vector<Uploads::iterator> positions;
        const std::vector<BackendUpdateRequest*> group = HeldOf(file, &positions);
        std::uint64_t sequence = 0;
        std::string layout = ParkableLayout(file, group, &sequence);
        if (group.empty() || layout.empty())
        {
            continue;
        }
        const HeldLayoutRecords::Record record{file, layout, heldMetadata.at(file),
                                               NewestHeldTime(file, {})};
        const std::uint64_t generation = ++parkGeneration;
        {
            // One transaction: a kill leaves the pages dirty (the next start uploads them again)
            // or clean with the record that names their blocks.
            TransactionScope scope(cache->GetTransactionContext());
            for (BackendUpdateRequest* request : group)
            {
                request->RecordCompletion();
            }
            records->Write(record);
            scope.Commit();
        }
        DEBUG_POINT("Cache.CacheUpdater.parked");
        Parked& entry = parked[file];
        entry.layout = std::move(layout);
        entry.sequence = sequence;
        entry.newestTime = record.newestTime;
        entry.resumed = true;
        entry.generation = generation;
        for (BackendUpdateRequest* request : group)
        {
            request->OnCompletionCommitted();
        }
        for (const Uploads::iterator& upload : positions)
        {
            EraseHeld(upload);
        }
        any = true;
    }
    if (any)
    {
        ResetIterators();
    }
    return any;
}

void CacheUpdater::LoadParked()
{
    HeldLayoutRecords* records = cache->GetHeldLayoutRecords();
    if (parkedLoaded || records == nullptr)
    {
        return;
    }
    std::vector<std::string> damaged;
    for (HeldLayoutRecords::Record& record : records->ReadAll(damaged))
    {
        Parked& entry = parked[record.file];
        entry.layout = std::move(record.layout);
        entry.newestTime = record.newestTime;
        entry.resumed = false;
        // Never 0, which tells a truncation that nothing of the file is parked.
        entry.generation = ++parkGeneration;
        if (record.change)
        {
            heldMetadata.insert_or_assign(record.file, *record.change);
        }
    }
    for (const std::string& key : damaged)
    {
        logger.Log(LogLevel::Error, "Cache record ", key,
                   " is no held layout of uploaded blocks; it is kept and not used");
    }
    parkedLoaded = true;
}

bool CacheUpdater::Resume(const FileId& file)
{
    for (;;)
    {
        const auto found = parked.find(file);
        if (found == parked.end() || found->second.resumed)
        {
            return true;
        }
        if (!found->second.resuming)
        {
            break;
        }
        const std::shared_ptr<ActorEvent> running = found->second.resuming;
        running->Await();
    }
    const std::shared_ptr<ActorEvent> done =
        std::make_shared<ActorEvent>(ActorEvent::ForContext(cache->GetActorContext()));
    parked.at(file).resuming = done;
    const ScopedAction ended([this, &file, done] {
        if (const auto found = parked.find(file);
            found != parked.end() && found->second.resuming == done)
        {
            found->second.resuming.reset();
        }
        done->Set();
    });
    BlockVector blocks;
    blocks.push_back(MetadataOperationUtils::MakeMetadataBlock(FileMetadataOperation()));
    PutRequest request(file, std::move(blocks), SecureString(), PutRequest::RESUME_HELD_LAYOUT);
    request.heldLayout = parked.at(file).layout;
    try
    {
        Actor::AwaitCallAtCurrentPriority(cache->GetActorRef(), &BlockStoreBase::Put, &request);
    }
    catch (const HeldLayoutOutdatedException& error)
    {
        logger.Log(LogLevel::Error, "The uploaded blocks of ", file,
                   " that were waiting for its commit are lost: ", error.what());
        TransactionScope scope(cache->GetTransactionContext());
        cache->GetHeldLayoutRecords()->Erase(file);
        scope.Commit();
        parked.erase(file);
        return true;
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Warning, "The uploaded blocks of ", file,
                   " that wait for its commit are not back in the store below yet: ", error.what());
        return false;
    }
    if (request.heldLayoutCommitted)
    {
        // A commit counted as failed (the uploads were released while it ran) stored them after
        // all; the next commit of the file gives its change and erases the record.
        logger.Log(LogLevel::Info, "The uploaded blocks of ", file,
                   " that were waiting for its commit are committed already");
    }
    if (request.heldLayoutReplaced)
    {
        // The store below dropped what later uploads of the file built without the parked
        // blocks: those go again, over the parked layout. No upload of the file has started
        // since this resume began (StartUploads waits for it), and none was running below.
        logger.Log(LogLevel::Warning, "The uploads of ", file,
                   " that did not build on its parked blocks go again");
        ReleaseListed(file);
    }
    if (const auto found = parked.find(file); found != parked.end())
    {
        found->second.resumed = true;
    }
    return true;
}

void CacheUpdater::ReleaseListed(const FileId& file)
{
    ++releases;
    Release(file);
    for (TrackedUpload& upload : requests)
    {
        if (upload.page.objectId == file)
        {
            upload.released = true;
        }
    }
}

bool CacheUpdater::ResumeAll()
{
    std::vector<FileId> files;
    for (const auto& [file, entry] : parked)
    {
        if (!entry.resumed)
        {
            files.push_back(file);
        }
    }
    bool all = true;
    for (const FileId& file : files)
    {
        all = Resume(file) && all;
    }
    return all;
}

void CacheUpdater::AwaitHeldLayout(const INodeId& id)
{
    if (!Resume(id))
    {
        THROW_EXCEPTION(IoException("The file's uploaded blocks are not back in the store below"),
                        id);
    }
}

} // namespace BlockStore
