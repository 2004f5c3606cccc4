// The preload manager's IO passes and IO operations: how preloaders take turns within the budget
// of IOs in flight, how the manager reacts when the cache or the object store cannot serve, and
// the four IOs a preloader can issue.

#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

// Gives the text that SwitchToRetryingState logs. HandleIoResult returns on Success before asking
// for a text, so "Unknown" stands only for a result that is no failure listed here.
const char* ReasonText(PreloadIoResult result)
{
    switch (result)
    {
    case PreloadIoResult::PinningQuotaReached:
        return "Cache pinning quota reached";
    case PreloadIoResult::ObjectStoreInaccessible:
        return "Object store inaccessible";
    case PreloadIoResult::PinRangeNotFound:
        return "Pin range not found";
    case PreloadIoResult::Success:
        break;
    }
    return "Unknown";
}

// Names the two types whose entries may be set retrying after a failed walk. TryRegulateIo holds
// back the same two, so the lists must agree: a type added only here would be marked retrying but
// never slowed down.
bool RetriesOnWalkFailure(PreloadType type)
{
    return type == PreloadType::Pin || type == PreloadType::PreHydration;
}

} // namespace

// Deals out IOs round robin until the budget is used up or a full round has issued nothing. The
// cursor outlives the pass, so the next one goes on behind the entry served last instead of
// favouring the head of the list.
void PreloadManager::IssueIos()
{
    // Each call counts itself before it can wait. The running pass sees 1 and a waiting one 2; a
    // third call sees 3 and leaves at the test below.
    ++issueDepth;
    ScopedAction depth([this] { --issueDepth; });
    const bool admitted = removeLock.Acquire();
    // Gives back only what Acquire granted. Scoped actions run in reverse order, so the mutex is
    // unlocked first, then this lock released, then the depth lowered, on early returns too.
    ScopedAction release([this, admitted] {
        if (admitted)
        {
            removeLock.Release();
        }
    });
    // One pass runs and one more waits; it serves every entry, so later triggers add nothing.
    if (issueDepth > 2)
    {
        return;
    }
    issueMutex.Lock();
    ScopedAction unlock([this] { issueMutex.Unlock(); });
    if (preloaders.empty())
    {
        return;
    }
    // Issuing an IO may suspend, and the list can change meanwhile. The copy keeps the indexes
    // valid and the entries alive for the whole pass.
    const std::vector<EntryRef> snapshot = preloaders;
    // The round ends at this index unless an IO moves it. With 3 entries and cursor 0 the pass
    // visits 1, 2, 0 and ends if none issued. A cursor of 7, left from a longer list, gives stop
    // 2, and the visits wrap to 0, 1, 2.
    std::uint64_t stop = std::min<std::uint64_t>(snapshot.size() - 1, cursor);
    // The second test reads the live list, not the snapshot, so a pass ends soon after the list
    // was emptied while it was suspended.
    while (performance.outstandingFetches < IoLimit && !preloaders.empty())
    {
        cursor = cursor + 1 < snapshot.size() ? cursor + 1 : 0;
        if (TryAwaitIssueIo(snapshot[cursor]))
        {
            // An issued IO starts a new full round: every other entry gets a turn before the pass
            // may end at this one.
            stop = cursor;
        }
        else if (cursor == stop)
        {
            break;
        }
    }
}

void PreloadManager::RetryIssueIos()
{
    // Cleared before the pass, because the pass itself may have to arm the timer again. Were it
    // still set, ScheduleRetry would take the timer for pending and send nothing.
    retryScheduled = false;
    IssueIos();
}

bool PreloadManager::IsRetrying() const
{
    return state == PreloadManagerState::Retrying;
}

// Gives one preloader its turn and returns what TryIssueIo returned. A finished, held back or
// failed preloader yields false, which lets IssueIos move on to the next entry.
bool PreloadManager::TryAwaitIssueIo(const EntryRef& entry)
{
    Preloader& preloader = *entry->preloader;
    // The finished test must come first, since TryRegulateIo throws for a finished preloader.
    if (IsFinished(preloader.GetState()) || TryRegulateIo(entry))
    {
        return false;
    }
    // This is how the IO operations called from within TryIssueIo learn whose IO they start: they
    // read it through CurrentOrigin. It is cleared on every way out, so a later IO is not charged
    // to this entry.
    currentEntry = entry;
    ScopedAction clear([this] { currentEntry.reset(); });
    // The handlers only note what happened, and the reaction follows once they are left. A null
    // walkReason after a failure marks an exception that is not one of the expected walk failures.
    std::exception_ptr failure;
    const char* walkReason = nullptr;
    try
    {
        return preloader.TryIssueIo();
    }
    catch (const Preloader::OfflineModeException&)
    {
        walkReason = "Offline mode detected";
    }
    catch (const TimeoutException&)
    {
        walkReason = "Operation timed out";
    }
    catch (const TransportException&)
    {
        // A lost connection (the hub's heartbeat gone) passes as a time-out does: given up here,
        // a pin would stay incomplete until the tree was pinned again.
        walkReason = "Transport failure";
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    const Logger& logger = GetLogger();
    if (walkReason == nullptr)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error,
                       "Failed to issue a preload IO: ", ExceptionToString(failure));
        }
        return false;
    }
    if (RetriesOnWalkFailure(preloader.GetType()))
    {
        SwitchToRetryingState(entry, walkReason);
        ScheduleRetry();
        return false;
    }
    // An unpin or a simulation has no retrying mode; it must not end the pass either, or with
    // no IO outstanding nothing would ever start another one and every preload would stall.
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning, "Walk of the ", PreloadTypeToString(preloader.GetType()),
                   " preload for entry ", preloader.GetRoot().entry.fileId, " failed (", walkReason,
                   "); trying again later.");
    }
    ScheduleRetry();
    return false;
}

// Returns true if the preloader must not issue an IO now. It also ends a pre-hydration that has
// been retrying too long and lets retrying preloaders through one attempt per timer period.
bool PreloadManager::TryRegulateIo(const EntryRef& entry)
{
    Preloader& preloader = *entry->preloader;
    if (IsFinished(preloader.GetState()))
    {
        THROW_EXCEPTION(AssertionFailedException());
    }
    const PreloadType type = preloader.GetType();
    // The time runs from the start of the retry period, not from the latest failure, so repeated
    // failures do not extend it. Both sides are in microseconds: a limit of 2 seconds would be
    // compared as 2000000.
    if (type == PreloadType::PreHydration && entry->retrying &&
        NowMicroseconds() - entry->retryStart >= PreHydrationRetryTimeoutSeconds * 1000000)
    {
        // A preloader with IOs outstanding can stay Aborting over several passes and come here in
        // each; the test keeps the warning to the first.
        if (preloader.GetState() != PreloaderState::Aborting)
        {
            const Logger& logger = GetLogger();
            if (logger.IsEnabled(LogLevel::Warning))
            {
                std::ostringstream id;
                id << preloader.GetRoot().entry.fileId;
                logger.Log(LogLevel::Warning, "Pre-hydration retry timeout for entry '",
                           preloader.GetRoot().entry.name, "' (", id.str(),
                           ") exceeded, aborting pre-hydration.");
            }
        }
        preloader.Abort();
        return true;
    }
    // An aborting preloader is not held back here, so its TryIssueIo is still called.
    if (preloader.GetState() != PreloaderState::Running)
    {
        return false;
    }
    if ((type == PreloadType::Pin || type == PreloadType::PreHydration) && entry->retrying)
    {
        // The caller that arms the timer goes through as a probe; those that find it armed wait.
        // With pins A and B both retrying and no timer pending, A arms it and may issue, B is held
        // back, and so is A on its next visit in this pass.
        return !ScheduleRetry();
    }
    return false;
}

// Keeps at most one delayed pass pending, whatever the number of retrying entries. Returns true
// only if this call armed the timer, an answer TryRegulateIo uses to pick the one preloader that
// may probe.
bool PreloadManager::ScheduleRetry()
{
    if (retryScheduled)
    {
        return false;
    }
    retryScheduled = true;
    const ActorRef self = GetSelf().lock();
    SendDelayed(RetryDelayMs, self,
                MakeCallQuery(GetCurrentPriority(), self, &PreloadManagerInternal::RetryIssueIos));
    return true;
}

// Marks both the manager and the entry. Only Normal becomes Retrying, so a manager that is
// stopping keeps its state.
void PreloadManager::SwitchToRetryingState(const EntryRef& entry, const std::string& reason)
{
    if (state == PreloadManagerState::Normal)
    {
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Switching to retrying state, reason:", reason);
        }
        state = PreloadManagerState::Retrying;
    }
    // Only the first failure of a period sets the start time and the number. Later ones must leave
    // them alone, or the pre-hydration timeout would never be reached and the probes in flight
    // would no longer match their period.
    if (!entry->retrying)
    {
        entry->retryStart = NowMicroseconds();
        entry->retrying = true;
        ++entry->retryPeriod;
    }
}

// Ends the entry's retry period. The manager leaves only the Retrying state here, never Stopping,
// and the success of an entry that was not retrying does not touch the manager's state.
void PreloadManager::SwitchOffRetryingState(const EntryRef& entry)
{
    if (entry->retrying && state == PreloadManagerState::Retrying)
    {
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Notice))
        {
            logger.Log(LogLevel::Notice, "Switching off retrying state.");
        }
        state = PreloadManagerState::Normal;
    }
    entry->retrying = false;
}

// Turns the outcome of an IO into the entry's retry state. It arms no timer: CompleteIo runs a
// pass right afterwards, and TryRegulateIo arms it there.
void PreloadManager::HandleIoResult(PreloadIoResult result, const IoOrigin& origin)
{
    const EntryRef& entry = origin.entry;
    switch (result)
    {
    case PreloadIoResult::Success:
        // An IO issued before the failure that set the entry retrying ends nothing: left to it,
        // the IOs in flight would let the preloader out at full rate into the outage.
        if (!entry->retrying || origin.retryPeriod == entry->retryPeriod)
        {
            SwitchOffRetryingState(entry);
        }
        return;
    case PreloadIoResult::PinRangeNotFound:
        // Of the failures only a missing pin range resets the preloader; like the others it then
        // sets the entry retrying.
        entry->preloader->Reset();
        break;
    default:
        break;
    }
    SwitchToRetryingState(entry, ReasonText(result));
}

// Stamps an IO with its entry and retry period at the time of issue. Outside a retry period the
// stamp is 0, and the entry is empty when no preloader has its turn.
PreloadManager::IoOrigin PreloadManager::CurrentOrigin() const
{
    return {currentEntry,
            currentEntry && currentEntry->retrying ? currentEntry->retryPeriod : std::uint64_t{0}};
}

std::uint64_t PreloadManager::NowMicroseconds() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock->Now().time_since_epoch())
            .count());
}

// The common end of every IO: runs its handler, returns its slot in the budget and starts a pass
// to fill it. It must run exactly once for each increment of outstandingFetches.
void PreloadManager::CompleteIo(const std::function<void()>& handle)
{
    std::exception_ptr failure;
    // A throwing handler must not skip the decrement below. Each slot lost that way would shrink
    // the budget for good, until no pass could issue anything.
    try
    {
        handle();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    // Reported outside the handler: the pass below may suspend, which a catch block must not.
    if (failure)
    {
        GetLogger().Log(LogLevel::Error,
                        "Preload IO completion failed: ", ExceptionToString(failure));
    }
    // Lowered before the pass, which would otherwise still find a full budget and issue nothing.
    --performance.outstandingFetches;
    IssueIos();
}

void PreloadManager::FetchAsync(std::shared_ptr<BlockStore::GetRequest> request,
                                RequestCallback onDone, RequestCallback onRetry)
{
    ++performance.outstandingFetches;
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Fetching from object ", request->id.fileId, ", block ",
                   request->blocks.first);
    }
    // Taken now, because currentEntry is cleared as soon as the preloader's turn ends, long before
    // the answer may come.
    IoOrigin origin = CurrentOrigin();
    const auto future = CallMethodAsync(*this, PreloadPriority, blockCache,
                                        &BlockStore::BlockStoreBase::Get, request.get());
    // The cache was handed only a raw pointer. The shared pointer held by this continuation keeps
    // the request alive until the answer is handled.
    future->SetThen([this, origin = std::move(origin), request = std::move(request),
                     onDone = std::move(onDone),
                     onRetry = std::move(onRetry)](FutureMessage* done) {
        CompleteIo([&] {
            // Without an entry the type only has to keep the pinned check in HandleFetchResult
            // from applying, which it does for Pin alone.
            const PreloadType type =
                origin.entry ? origin.entry->preloader->GetType() : PreloadType::PreHydration;
            const PreloadIoResult result = HandleFetchResult(*done, request, onDone, onRetry, type);
            if (origin.entry)
            {
                HandleIoResult(result, origin);
            }
        });
    });
}

// Calls exactly one of onDone and onRetry and returns the result that decides on the retry state.
// An inaccessible store and an unpinned block are retried; other failures count as done.
PreloadIoResult PreloadManager::HandleFetchResult(
    FutureMessage& future, const std::shared_ptr<BlockStore::GetRequest>& request,
    const RequestCallback& onDone, const RequestCallback& onRetry, PreloadType type)
{
    const Logger& logger = GetLogger();
    if (future.HasException())
    {
        bool inaccessible = false;
        // Rethrown only to learn the type. The handlers set a flag at most, so the callbacks run
        // outside them.
        try
        {
            std::rethrow_exception(future.GetException());
        }
        catch (const ObjectStoreInaccessibleException&)
        {
            inaccessible = true;
        }
        catch (...)
        {}
        if (inaccessible)
        {
            onRetry(request);
            return PreloadIoResult::ObjectStoreInaccessible;
        }
        // The block is given up, not retried: say so where it is seen, or a pin reports done
        // over a missing block with nothing to tell why.
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Fetch from object ", request->id.fileId, ", block ",
                       request->blocks.first, " failed:", ExceptionToString(future.GetException()));
        }
        onDone(request);
        return PreloadIoResult::Success;
    }
    // A fetch can succeed without the block being pinned. For a pin that is a failure to be
    // retried; the other types need only the data.
    if (type == PreloadType::Pin && !request->pinned)
    {
        onRetry(request);
        return PreloadIoResult::PinningQuotaReached;
    }
    onDone(request);
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Fetch from object ", request->id.fileId, ", block ",
                   request->blocks.first, " completed.");
    }
    return PreloadIoResult::Success;
}

// Passes no origin and never reaches HandleIoResult, so an unpin neither starts nor ends a retry
// period.
void PreloadManager::UnpinAsync(const FileId& id, Callback onDone)
{
    ++performance.outstandingFetches;
    const auto future =
        CallMethodAsync(*this, PreloadPriority, blockCache, &BlockStore::CacheControl::Unpin, id);
    // The unpin's own outcome is not looked at: the entry is released either way.
    future->SetThen([this, onDone = std::move(onDone)](FutureMessage*) { CompleteIo(onDone); });
}

// Takes one slot for a range operation made of a single call. PinRanges counts for itself, as its
// chain makes several calls within one slot.
template <typename Send>
void PreloadManager::SendRangeIo(Send send, const Callback& onDone, const Callback& onFailure)
{
    ++performance.outstandingFetches;
    OnRangeIoAnswered(send(), CurrentOrigin(), onDone, onFailure);
}

void PreloadManager::OnRangeIoAnswered(const FutureRef<void>& future, IoOrigin origin,
                                       const Callback& onDone, const Callback& onFailure)
{
    // The callbacks are captured by copy, since the caller's references need not live until the
    // answer.
    future->SetThen([this, origin = std::move(origin), onDone, onFailure](FutureMessage* done) {
        FinishRangeIo(*done, origin, onDone, onFailure);
    });
}

// Handles the last answer of a range operation, be it the pin, the unpin or a fetch that broke the
// chain, so the operation's slot is returned once.
void PreloadManager::FinishRangeIo(FutureMessage& future, const IoOrigin& origin,
                                   const Callback& onDone, const Callback& onFailure)
{
    CompleteIo([&] {
        const PreloadIoResult result = HandleRangeResult(future, onDone, onFailure);
        if (origin.entry)
        {
            HandleIoResult(result, origin);
        }
    });
}

void PreloadManager::PinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                               const Callback& onFailure)
{
    // The metadata cache pins only a range it holds whole, and holds an entry's records as a
    // range only where this node wrote them or fetched them as one: what another node wrote came
    // in through the hub's procedures. So each range is fetched first, as the file system does
    // before it pins its own ranges; otherwise a tree another node wrote is never pinned.
    ++performance.outstandingFetches;
    // The ranges are copied because the chain outlives the caller's reference, and the origin is
    // taken once, as later steps run outside the preloader's turn. Three ranges mean three fetches
    // in sequence and one pin call, all within one slot.
    FetchThenPinRanges(std::make_shared<const std::vector<TupleRange>>(ranges), 0, CurrentOrigin(),
                       onDone, onFailure);
}

// Fetches the range at next, then calls itself for the following one from the continuation. Past
// the last range it pins them all in one call; an empty list gets there at once.
void PreloadManager::FetchThenPinRanges(std::shared_ptr<const std::vector<TupleRange>> ranges,
                                        std::size_t next, IoOrigin origin, Callback onDone,
                                        Callback onFailure)
{
    if (next == ranges->size())
    {
        OnRangeIoAnswered(CallMethodAsync(*this, PreloadPriority, metaStore,
                                          &MetaStoreCacheControl::PinRanges, *ranges,
                                          MetaStorePinType::SoftPin),
                          std::move(origin), onDone, onFailure);
        return;
    }
    // The range is read here, before the continuation below takes over the pointer to the list.
    const FutureRef<void> fetched = CallMethodAsync(
        *this, PreloadPriority, metaStore, &MetaStoreCacheControl::FetchRange, (*ranges)[next]);
    fetched->SetThen([this, ranges = std::move(ranges), next, origin = std::move(origin),
                      onDone = std::move(onDone),
                      onFailure = std::move(onFailure)](FutureMessage* done) mutable {
        // The first failed fetch ends the chain: the remaining ranges are not fetched and none is
        // pinned.
        if (done->HasException())
        {
            FinishRangeIo(*done, origin, onDone, onFailure);
            return;
        }
        FetchThenPinRanges(std::move(ranges), next + 1, std::move(origin), std::move(onDone),
                           std::move(onFailure));
    });
}

// Needs no fetch beforehand, unlike PinRanges. The lambda may capture by reference because
// SendRangeIo calls it before returning.
void PreloadManager::UnpinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                                 const Callback& onFailure)
{
    SendRangeIo(
        [&] {
            return CallMethodAsync(*this, PreloadPriority, metaStore,
                                   &MetaStoreCacheControl::UnpinRanges, ranges);
        },
        onDone, onFailure);
}

// Calls exactly one of the callbacks. Only a missing range gets a result of its own, which makes
// HandleIoResult reset the preloader.
PreloadIoResult PreloadManager::HandleRangeResult(FutureMessage& future, const Callback& onDone,
                                                  const Callback& onFailure)
{
    if (!future.HasException())
    {
        onDone();
        return PreloadIoResult::Success;
    }
    bool notFound = false;
    try
    {
        std::rethrow_exception(future.GetException());
    }
    catch (const PinRangeNotFoundException&)
    {
        notFound = true;
    }
    catch (...)
    {}
    if (notFound)
    {
        onFailure();
        return PreloadIoResult::PinRangeNotFound;
    }
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace,
                   "Fetch range failed: ", ExceptionToString(future.GetException()));
    }
    onFailure();
    // Stands for every other failure, a failed FetchRange included, so the entry retries without a
    // reset.
    return PreloadIoResult::PinningQuotaReached;
}
