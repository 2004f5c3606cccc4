#include "MetaStore/MetaStoreCache/CachePrefetchManager.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/Barrier.h"
#include "Actors/ResultMessage.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/ClockUtils.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/ApplyDataResult.h"
#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/CacheTimeManager.h"

#include <Poco/Logger.h>
#include <boost/container_hash/hash.hpp>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace {

constexpr const char* ForceCacheFetchTimeoutPoint = "MetaStore.ForceCacheFetchTimeout";

std::string PrefetchRequestTypeText(RequestType type)
{
    std::ostringstream text;
    RequestKindName(text, type);
    return text.str();
}

std::string PrefetchRequestText(const FetchRequest<BoxedRange>& request)
{
    std::ostringstream text;
    text << request;
    return text.str();
}

// The keys of a fetched data set, as far as its iterator can tell without reading it.
std::uint64_t FetchedKeyCount(const StageKeyRangeData& data)
{
    const auto* counted = dynamic_cast<const StageBidirectionalIterator*>(data.GetData());
    return counted != nullptr ? counted->GetCount() : 0;
}

std::size_t InFlightBoundHash(const BoxedKey& bound) noexcept
{
    if (bound.IsBad())
    {
        return 0;
    }
    const ConstTuple key = bound.GetKey();
    std::size_t seed = 0;
    boost::hash_combine(seed, static_cast<std::size_t>(bound.GetSpace()));
    boost::hash_combine(
        seed, std::hash<std::string_view>()(std::string_view(key.GetData(), key.GetSize())));
    return seed;
}

std::uint64_t PrefetchMicrosSince(std::chrono::steady_clock::time_point start)
{
    const std::int64_t micros = ElapsedMicrosecondsSince(start);
    return micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
}

template <typename Error>
std::exception_ptr WrapPrefetchError(const Error& error, const char* function)
{
    return std::make_exception_ptr(ExceptionWrapper<Error>(error, function, __FILE__, __LINE__));
}

} // namespace

std::size_t CachePrefetchManager::RangeHash::operator()(const BoxedRange& range) const noexcept
{
    std::size_t seed = InFlightBoundHash(range.begin);
    boost::hash_combine(seed, InFlightBoundHash(range.end));
    return seed;
}

CachePrefetchManager::CachePrefetchManager(const Setup& setup)
    : Logger(setup.parentLogger != nullptr ? setup.parentLogger->GetPocoLogger().name() + ".Fetcher"
                                           : std::string("Fetcher"))
    , tracer(EventTracerManager::GetTracer("prefetcher"))
    , parentLogger(setup.parentLogger)
    , registry(setup.registry)
    , indexStage(setup.indexStage)
    , localStore(setup.localStore)
    , dirtyData(setup.dirtyData)
    , timeManager(setup.timeManager)
    , topAccessor(setup.topAccessor)
    , barrier(setup.barrier)
    , batchSize(setup.batchSize)
    , alive(setup.alive)
    , frontendTimeoutMs(setup.frontendTimeoutMs)
{
    if (parentLogger == nullptr || registry == nullptr || localStore == nullptr ||
        timeManager == nullptr || !alive)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "The prefetch manager needs a logger, the registry, the local store, the time "
            "manager and the cache's liveness flag"));
    }
    inFlight.max_load_factor(1.0F);
}

CachePrefetchManager::~CachePrefetchManager() = default;

void CachePrefetchManager::SetFrontendTimeout(std::int64_t milliseconds)
{
    frontendTimeoutMs = milliseconds;
    Log(LogLevel::Info, "Changed frontend IO timeout to: ", milliseconds, " ms");
}

void CachePrefetchManager::RegisterRequestBuilder(StageRequestBuilder builder)
{
    requestBuilders.push_back(std::move(builder));
}

void CachePrefetchManager::RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher)
{
    prefetchers.push_back(std::move(prefetcher));
}

std::unique_ptr<PimplStagePrefetcherContext> CachePrefetchManager::GetPrefetcherContext()
{
    return std::make_unique<PimplStagePrefetcherContext>(this);
}

std::shared_ptr<RemoteRequest> CachePrefetchManager::MakeRequest(RequestType type,
                                                                 FetchRequest<BoxedRange> request,
                                                                 PrefetchContext context)
{
    return std::make_shared<RemoteRequest>(*this, this, hubLink, type, std::move(request),
                                           batchSize, alive, std::move(context));
}

namespace {

// A query for the current actor without a call, answered through SetResult or SetException, and
// the future its caller awaits.
std::pair<std::unique_ptr<CachePrefetchManager::ResponseQuery>,
          CachePrefetchManager::ResponseFuture>
MakeFetchWaiterQuery()
{
    ResumableActor* actor = CurrentActor();
    auto promise = std::make_unique<Promise<CachePrefetchManager::Response>>(actor->GetSelf());
    CachePrefetchManager::ResponseFuture future = promise->GetTypedFuture();
    auto query = std::make_unique<CachePrefetchManager::ResponseQuery>(actor->GetSelf(), nullptr,
                                                                       std::move(promise));
    return {std::move(query), std::move(future)};
}

} // namespace

CachePrefetchManager::ResponseFuture CachePrefetchManager::FetchRange(const StageQuery& query,
                                                                      std::uint64_t cacheTime)
{
    auto [waiting, future] = MakeFetchWaiterQuery();
    const std::shared_ptr<LiveState> share = alive;
    const bool fresh = (query.flags & StageQuery::FreshAnswer) != 0;
    const bool sent = FetchRanges({query.range}, waiting, cacheTime, fresh, fresh);
    // The answer may have come inside the send and closed the cache meanwhile.
    if (!share->IsLive())
    {
        return sent ? future : nullptr;
    }
    if ((query.flags & StageQuery::NoPrefetchNotification) == 0)
    {
        for (const auto& prefetcher : prefetchers)
        {
            prefetcher->OnStageQuery(query);
        }
    }
    return sent ? future : nullptr;
}

bool CachePrefetchManager::FetchRanges(std::vector<BoxedRange> ranges,
                                       std::unique_ptr<ResponseQuery>& query,
                                       std::uint64_t cacheTime, bool askAgain, bool plain)
{
    if (!ranges.empty())
    {
        const auto joined = inFlight.find(ranges.front());
        if (joined != inFlight.end())
        {
            // Only one request per range is in flight; a fresh fetch waits for it to end.
            joined->second->waiters.push_back(
                FetchWaiter{std::move(ranges), std::move(query), cacheTime,
                            std::chrono::steady_clock::now(), askAgain, plain});
            return true;
        }
    }
    // A directory procedure answers what the hub chooses around the range (a parent chain, a
    // listing), which need not cover it; a plain read returns exactly the range.
    FetchRequest<BoxedRange> request;
    if (plain && !ranges.empty())
    {
        request.kind = FetchRequest<BoxedRange>::FetchRange;
        request.range = ranges.front();
    }
    else
    {
        request = BuildFetchRequest(ranges);
    }
    const bool indexed = !ranges.empty() && IsIndexed(ranges.front());
    // Index entries are built by every store for itself and never fetched as plain ranges.
    if (indexed && request.kind == FetchRequest<BoxedRange>::FetchRange)
    {
        return false;
    }
    std::shared_ptr<RemoteRequest> remote =
        MakeRequest(RequestType::ClientRequest, std::move(request));
    if (indexed)
    {
        ranges.clear();
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug,
            "FetchRequestSent: range=", ranges.empty() ? BoxedRange() : ranges.front(),
            " startTime=", GetSyncTime());
    }
    AsyncSendRequest(std::move(remote), std::move(ranges), std::move(query));
    return true;
}

bool CachePrefetchManager::IsIndexed(const BoxedRange& range) const
{
    return indexStage != nullptr && indexStage->IsIndexedRange(range);
}

FetchRequest<BoxedRange>
CachePrefetchManager::BuildFetchRequest(const std::vector<BoxedRange>& ranges) const
{
    for (const StageRequestBuilder& builder : requestBuilders)
    {
        FetchRequest<BoxedRange> request = builder(ranges, StageQuery::LiveSnapshot);
        if (request.kind != FetchRequest<BoxedRange>::Nothing)
        {
            return request;
        }
    }
    FetchRequest<BoxedRange> request;
    if (!ranges.empty())
    {
        request.kind = FetchRequest<BoxedRange>::FetchRange;
        request.range = ranges.front();
    }
    return request;
}

CachePrefetchManager::ResponseFuture
CachePrefetchManager::InvokeRemoteProc(const ProcParams& params)
{
    auto [waiting, future] = MakeFetchWaiterQuery();
    FetchRequest<BoxedRange> request;
    request.kind = FetchRequest<BoxedRange>::RunProcedure;
    request.procName = params.procName;
    request.procArgs.Assign(params.args);
    AsyncSendRequest(MakeRequest(RequestType::ClientRequest, std::move(request)), {},
                     std::move(waiting));
    return future;
}

bool CachePrefetchManager::IsRangeCached(const BoxedRange& range, std::uint32_t /*snapshot*/)
{
    return registry->IsRangeCached(range);
}

std::unique_ptr<StageIterator> CachePrefetchManager::GetLocalIterator(StageQuery& query)
{
    if (topAccessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The prefetch manager has no stage to read from"));
    }
    query.flags |= StageQuery::NoFetch;
    return topAccessor->GetIterator(query);
}

void CachePrefetchManager::Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t /*snapshot*/,
                                    PrefetchContext context)
{
    ranges.erase(
        std::remove_if(ranges.begin(), ranges.end(),
                       [this](const BoxedRange& range) { return inFlight.contains(range); }),
        ranges.end());
    if (ranges.empty())
    {
        return;
    }
    SendPrefetch(BuildFetchRequest(ranges), ranges, context);
}

void CachePrefetchManager::SendPrefetch(const FetchRequest<BoxedRange>& request,
                                        std::vector<BoxedRange> ranges,
                                        const PrefetchContext& context)
{
    const bool coming = std::any_of(ios.begin(), ios.end(), [&request](const FetchIo& io) {
        return io.request->GetRequest() == request;
    });
    if (coming)
    {
        return;
    }
    AsyncSendRequest(MakeRequest(RequestType::PrefetchRequest, request, context), std::move(ranges),
                     nullptr);
}

void CachePrefetchManager::AsyncSendRequest(std::shared_ptr<RemoteRequest> request,
                                            std::vector<BoxedRange> ranges,
                                            std::unique_ptr<ResponseQuery> query)
{
    // Checked before anything is taken: an io without a way to the hub would wait for ever.
    if (hubLink == nullptr)
    {
        THROW_EXCEPTION(
            InvalidStateException("The metadata cache has no hub link to fetch through"));
    }
    ++counters.inFlightRequests;
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string("AsyncSendRequest"), PrefetchRequestTypeText(request->GetType()),
                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(request.get())),
                      PrefetchRequestText(request->GetRequest()));
    }
    std::vector<FetchWaiter> waiters;
    waiters.push_back(FetchWaiter{std::move(ranges), std::move(query), timeManager->GetCacheTime(),
                                  std::chrono::steady_clock::now()});
    // Without the cache's barrier (no actor system) there is nothing to hold a ticket at.
    const std::uint64_t ticket = barrier != nullptr ? barrier->Acquire() : 0;
    ios.push_back(FetchIo{std::move(waiters), request, ticket});
    const FetchIoIterator io = std::prev(ios.end());
    for (const BoxedRange& range : io->waiters.front().ranges)
    {
        inFlight.emplace(range, io);
    }
    SendRequest(request);
}

void CachePrefetchManager::SendRequest(const std::shared_ptr<RemoteRequest>& request)
{
    const std::shared_ptr<LiveState> share = alive;
    // The answer may arrive inside Send and end the request's io, which drops the request; the
    // pointer held here keeps it alive until its Send has returned.
    std::shared_ptr<RemoteRequest> sending = request;
    while (sending)
    {
        const RemoteRequest* key = sending.get();
        sendsInProgress.emplace(key, nullptr);
        std::shared_ptr<RemoteRequest> followUp;
        {
            const ScopedAction done([this, &share, key, &followUp] {
                // A closed cache's manager may be gone already.
                if (!share->IsLive())
                {
                    return;
                }
                const auto found = sendsInProgress.find(key);
                if (found != sendsInProgress.end())
                {
                    followUp = std::move(found->second);
                    sendsInProgress.erase(found);
                }
            });
            sending->Send(GetSyncTime());
        }
        if (!share->IsLive())
        {
            return;
        }
        // A continuation parked by an answer inside Send goes out now, one level up, so that a
        // long sequence of partials answered at once does not nest on the fiber's stack.
        sending = std::move(followUp);
    }
}

CachePrefetchManager::FetchIoIterator CachePrefetchManager::FindIo(const RemoteRequest* request)
{
    return std::find_if(ios.begin(), ios.end(),
                        [request](const FetchIo& io) { return io.request.get() == request; });
}

void CachePrefetchManager::ReleaseTicket(std::uint64_t ticket)
{
    if (barrier != nullptr && ticket != 0)
    {
        barrier->Release(ticket);
    }
}

Version CachePrefetchManager::GetSyncTime() const
{
    return dirtyData != nullptr ? dirtyData->GetLocalSyncTime() : Version();
}

void CachePrefetchManager::NotifyIfDrained()
{
    if (!online && ios.empty())
    {
        drained.NotifyAll();
    }
}

void CachePrefetchManager::CountFailure(RequestType type)
{
    ++(type == RequestType::ClientRequest ? counters.clientRequestsFailed
                                          : counters.prefetchRequestsFailed);
}

void CachePrefetchManager::FetchRequestCompleted(RemoteRequest* request)
{
    PROFILE_FUNCTION();
    FetchIoIterator io = FindIo(request);
    if (io == ios.end())
    {
        return;
    }
    const bool more = request->GetContinuation().GetSize() > 0;
    const bool client = request->GetType() == RequestType::ClientRequest;
    // A prefetch stops after its first answer, partial or not.
    const bool continuePartial = more && client;
    bool finished = true;
    const ScopedAction release([this, share = alive, ticket = io->ticket, &finished] {
        if (finished && share->IsLive())
        {
            ReleaseTicket(ticket);
        }
    });

    const std::uint64_t requestMicros = PrefetchMicrosSince(request->GetSendTime());
    if (client)
    {
        ++counters.clientResponses;
        counters.clientRequestMicros += requestMicros;
    }
    else
    {
        ++counters.prefetchResponses;
        counters.prefetchRequestMicros += requestMicros;
    }
    --counters.inFlightRequests;

    const StageDataSet& data = request->GetResponse().data;
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string("FetchRequestCompleted"),
                      PrefetchRequestTypeText(request->GetType()),
                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(request)),
                      static_cast<std::uint64_t>(data.size()), static_cast<std::uint32_t>(more));
    }
    if (IsEnabled(LogLevel::Debug))
    {
        std::uint64_t total = 0;
        for (const StageKeyRangeData& item : data)
        {
            total += FetchedKeyCount(item);
        }
        Log(LogLevel::Debug, "FetchRequestCompleted: datasets=", data.size(),
            ", total_keys=", total);
    }

    if (!ApplyResponse(request))
    {
        return;
    }
    if (request->GetResponse().conflicts)
    {
        Log(LogLevel::Debug, "Response applied with conflicts");
    }
    if (!data.empty())
    {
        PostprocessResponse(request, data);
    }
    // Applying and the plug-ins may have suspended the fiber: the cache may have closed, or the
    // request's io may have been dropped meanwhile.
    if (!alive->IsLive() || (io = FindIo(request)) == ios.end())
    {
        return;
    }
    if (continuePartial)
    {
        // The ticket stays taken while the next partial is in flight.
        finished = !ContinueOrTimeOut(io, request);
    }
    else
    {
        CompleteIo(io, request);
    }
}

bool CachePrefetchManager::ApplyResponse(RemoteRequest* request)
{
    const std::shared_ptr<LiveState> share = alive;
    std::exception_ptr error;
    bool cancelled = false;
    try
    {
        ApplyFetchedData(request);
        return share->IsLive();
    }
    catch (const OperationCancelledException&)
    {
        cancelled = true;
        error = std::current_exception();
    }
    catch (...)
    {
        error = std::current_exception();
    }
    if (!share->IsLive())
    {
        return false;
    }
    Log(cancelled ? LogLevel::Debug : LogLevel::Error, "Failed to apply response",
        ExceptionToString(error, ": "));
    // A cancelled application fails the waiters as any other error does: left in flight, its
    // ranges would hold every later fetch of them until the cache closes.
    const FetchIoIterator io = FindIo(request);
    if (io != ios.end())
    {
        FailIo(io, error);
    }
    return false;
}

void CachePrefetchManager::ApplyFetchedData(RemoteRequest* request)
{
    Response& response = request->GetResponse();
    const bool client = request->GetType() == RequestType::ClientRequest;
    for (StageKeyRangeData& dataSet : response.data)
    {
        const auto start = std::chrono::steady_clock::now();
        const std::shared_ptr<LiveState> share = alive;
        const std::uint64_t keys = FetchedKeyCount(dataSet);
        const ApplyDataResult result = localStore->ApplyData(&dataSet, response.storeTime);
        // Applying may suspend; a closed cache's registry and clock are not touched.
        if (!share->IsLive())
        {
            return;
        }
        if (timeManager->HasStaleMetadata() && !dataSet.IsPartial())
        {
            // The fresh range gets a time above the stale mark, so it no longer counts as stale.
            registry->SetRangeCtime(dataSet.GetRequestedRange(), timeManager->NextCacheTime());
        }
        response.conflicts = response.conflicts || result.conflicts;
        const std::uint64_t micros = PrefetchMicrosSince(start);
        if (client)
        {
            ++counters.clientDataSetsApplied;
            counters.clientApplyMicros += micros;
            counters.clientKeysApplied += keys;
        }
        else
        {
            ++counters.prefetchDataSetsApplied;
            counters.prefetchApplyMicros += micros;
            counters.prefetchKeysApplied += keys;
        }
        request->AwaitYield();
    }
}

void CachePrefetchManager::PostprocessResponse(RemoteRequest* request, const StageDataSet& data)
{
    ExecuteGuarded(
        [&] {
            for (const auto& prefetcher : prefetchers)
            {
                prefetcher->PostprocessResponse(request->GetPrefetchContext(),
                                                StageQuery::LiveSnapshot, data);
            }
        },
        [this](const std::exception_ptr& error) {
            Log(LogLevel::Error, "Failed to apply postprocess on response! Reason: ",
                ExceptionToString(error, "", ExceptionDetails::Brief));
        });
}

bool CachePrefetchManager::ContinueOrTimeOut(FetchIoIterator io, RemoteRequest* request)
{
    // Measured from the first waiter: the limit covers the whole sequence of partials.
    const std::int64_t elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              io->waiters.front().enqueued)
            .count();
    if (elapsedMs > frontendTimeoutMs || IsDebugConditionSet(ForceCacheFetchTimeoutPoint))
    {
        Log(LogLevel::Warning, "FetchRequest timeout: ", request->GetRequest());
        CountFailure(request->GetType());
        FailTimedOutIo(io);
        return false;
    }
    FetchNextPartial(io, request);
    return true;
}

void CachePrefetchManager::FetchNextPartial(FetchIoIterator io, RemoteRequest* request)
{
    Log(LogLevel::Debug, "FetchNextPartial: range=", request->GetContinuation());
    auto next = std::make_shared<RemoteRequest>(*request);
    next->SetCursor(request->GetContinuation());
    // The parts before are in the local store already and the caller gets the last part's
    // response only: a conflict met applying an earlier part must travel on with it.
    next->GetResponse().conflicts = request->GetResponse().conflicts;
    // In place and counted before the send: its answer may arrive inside Send and must find it.
    io->request = next;
    ++counters.inFlightRequests;
    const auto parked = sendsInProgress.find(request);
    if (parked != sendsInProgress.end())
    {
        // This answer came inside the request's own Send: the send loop there sends the next one.
        parked->second = std::move(next);
        return;
    }
    SendRequest(next);
}

void CachePrefetchManager::FailTimedOutIo(FetchIoIterator io)
{
    FailIo(io, WrapPrefetchError(TimeoutException("Fetching all partial request timed out"),
                                 "void CachePrefetchManager::FailTimedOutIo(FetchIoIterator)"));
}

void CachePrefetchManager::CompleteIo(FetchIoIterator io, RemoteRequest* request)
{
    Response result = std::move(request->GetResponse());
    std::vector<FetchWaiter> waiters = DetachIo(io);
    DeliverResponse(std::move(waiters), std::move(result));
    if (alive->IsLive())
    {
        NotifyIfDrained();
    }
}

std::vector<CachePrefetchManager::FetchWaiter> CachePrefetchManager::DetachIo(FetchIoIterator io)
{
    std::vector<FetchWaiter> waiters = std::move(io->waiters);
    for (const FetchWaiter& waiter : waiters)
    {
        for (const BoxedRange& range : waiter.ranges)
        {
            inFlight.erase(range);
        }
    }
    ios.erase(io);
    return waiters;
}

void CachePrefetchManager::DeliverResponse(std::vector<FetchWaiter> waiters, Response result)
{
    std::sort(waiters.begin(), waiters.end(),
              [](const FetchWaiter& left, const FetchWaiter& right) {
                  return left.cacheTime > right.cacheTime;
              });
    const StageStoreTime storeTime = result.storeTime;
    const bool conflicts = result.conflicts;
    bool answered = false;
    const std::shared_ptr<LiveState> share = alive;
    for (FetchWaiter& waiter : waiters)
    {
        if (!waiter.query)
        {
            continue;
        }
        // A fetch again below may suspend until the cache closes; Close no longer sees these
        // waiters, so they are answered here as it would have.
        if (!share->IsLive())
        {
            waiter.query->SetException(WrapPrefetchError(
                OperationCancelledException("Operation cancelled"), __PRETTY_FUNCTION__));
            continue;
        }
        // A request sent after this one was detached was read by the hub after it too, so
        // the fetch asked again may join whatever is in flight then.
        if (!waiter.ranges.empty() &&
            (waiter.askAgain || !registry->IsRangeCached(waiter.ranges.front())))
        {
            // The answer did not cover the range, or it was evicted meanwhile. Asked again, the
            // procedure a builder chose would answer the same and leave the range uncovered
            // for ever: the range is read as it is. Index entries are read only through
            // procedures, and such a request is never joined, so it cannot come round again.
            const bool plain = waiter.plain || !IsIndexed(waiter.ranges.front());
            if (FetchRanges(waiter.ranges, waiter.query, waiter.cacheTime, false, plain))
            {
                continue;
            }
            // It cannot be fetched again (an indexed range that joined a prefetch): it gets the
            // answer as delivered instead of waiting for ever.
        }
        Response answer;
        if (!answered)
        {
            answer = std::move(result);
            answered = true;
        }
        else
        {
            answer.storeTime = storeTime;
            answer.conflicts = conflicts;
        }
        waiter.query->SetResult(std::make_unique<ResultMessage<Response>>(std::move(answer)));
    }
}

void CachePrefetchManager::FailIo(FetchIoIterator io, const std::exception_ptr& error)
{
    std::vector<FetchWaiter> waiters = DetachIo(io);
    for (FetchWaiter& waiter : waiters)
    {
        if (waiter.query)
        {
            waiter.query->SetException(error);
        }
    }
    NotifyIfDrained();
}

void CachePrefetchManager::FetchRequestFailed(RemoteRequest* request, std::exception_ptr error)
{
    --counters.inFlightRequests;
    CountFailure(request->GetType());
    const FetchIoIterator io = FindIo(request);
    if (io == ios.end())
    {
        return;
    }
    const ScopedAction release([this, ticket = io->ticket] { ReleaseTicket(ticket); });
    FailIo(io, error);
}

void CachePrefetchManager::SetOnline(bool isOnline)
{
    online = isOnline;
    if (!online && !ios.empty())
    {
        drained.Await();
    }
}

void CachePrefetchManager::Close()
{
    inFlight.clear();
    sendsInProgress.clear();
    FetchIoList closing = std::move(ios);
    ios.clear();
    for (FetchIo& io : closing)
    {
        for (FetchWaiter& waiter : io.waiters)
        {
            if (waiter.query)
            {
                waiter.query->SetException(WrapPrefetchError(
                    OperationCancelledException("Operation cancelled"), __PRETTY_FUNCTION__));
            }
        }
    }
    closing.clear();
    if (barrier != nullptr)
    {
        barrier->Fail(WrapPrefetchError(ActorStoppedException(), __PRETTY_FUNCTION__));
    }
    drained.NotifyAll();
}
