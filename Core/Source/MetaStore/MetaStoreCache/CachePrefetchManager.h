#pragma once

#include "Actors/CompletionSignal.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/FetchRequest.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageCachePrefetcher.h"
#include "MetaStore/Common/StagePrefetcherContext.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/Common/StageRequestBuilder.h"
#include "MetaStore/MetaStoreCache/CachePrefetchManagerInternal.h"
#include "MetaStore/MetaStoreCache/LiveState.h"
#include "MetaStore/MetaStoreCache/PimplStagePrefetcherContext.h"
#include "MetaStore/MetaStoreCache/RemoteRequest.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

class AwaitableSyncStoreAdapter;
class Barrier;
class CacheRegistry;
class CacheTimeManager;
class EventTracer;
class MetaStoreDirtyData;
class StageAccessor;
class StageIndexControl;
class SyncStore;

// The statistics of a prefetch manager, in the order the accessor copies them. All only grow,
// except inFlightRequests. Durations are steady-clock microseconds.
struct CachePrefetchCounters
{
    // Answers of ClientRequests (each partial answer counts), the data sets, microseconds and
    // keys spent applying them, and the microseconds from sending to completion.
    std::uint64_t clientResponses = 0;
    std::uint64_t clientDataSetsApplied = 0;
    std::uint64_t clientApplyMicros = 0;
    std::uint64_t clientKeysApplied = 0;
    std::uint64_t clientRequestMicros = 0;
    // The same for PrefetchRequests.
    std::uint64_t prefetchResponses = 0;
    std::uint64_t prefetchDataSetsApplied = 0;
    std::uint64_t prefetchApplyMicros = 0;
    std::uint64_t prefetchKeysApplied = 0;
    std::uint64_t prefetchRequestMicros = 0;
    // +1 for every send (partial continuations too), -1 for every completion or failure.
    std::uint64_t inFlightRequests = 0;
    // Requests that failed or timed out.
    std::uint64_t clientRequestsFailed = 0;
    std::uint64_t prefetchRequestsFailed = 0;
};

// The fetcher of the client's metadata cache. Every range the cache brings from the hub, on
// demand or speculatively, and every remote stored procedure goes through it: it turns ranges into
// one request (asking the registered request builders), joins a caller to a request already in
// flight for the same range, sends RemoteRequests through the hub link, applies the answers to
// the local store, continues a partial demand answer batch by batch within the frontend timeout,
// and answers the waiting callers, largest cache time first. Prefetch plug-ins reach it through
// the context it hands out and get every fetched data set afterwards.
//
// Created, closed and destroyed by the cache accessor. Runs on the store actor's fiber: the
// operations that send, and SetOnline(false), may suspend it, and everything after a suspension
// re-checks the cache's LiveState before touching the manager (the accessor, with the manager, may
// be destroyed meanwhile). No locks.
class CachePrefetchManager : public CachePrefetchManagerInternal,
                             public StagePrefetcherContext,
                             public Logger
{
public:
    using Response = RemoteRequest::Response;
    using ResponseFuture = FutureRef<Response>;
    using ResponseQuery = Query<Response>;

    static constexpr std::uint64_t DefaultBatchSize = 2097152;
    static constexpr std::int64_t DefaultFrontendTimeoutMs = 75000;

    // What the accessor hands over. The pointers are not owned and must outlive the manager;
    // the barrier may be null (no actor system): requests are then sent without tickets.
    struct Setup
    {
        const Logger* parentLogger = nullptr;
        CacheRegistry* registry = nullptr;
        StageIndexControl* indexStage = nullptr;
        SyncStore* localStore = nullptr;
        MetaStoreDirtyData* dirtyData = nullptr;
        CacheTimeManager* timeManager = nullptr;
        StageAccessor* topAccessor = nullptr;
        Barrier* barrier = nullptr;
        std::uint64_t batchSize = DefaultBatchSize;
        std::shared_ptr<LiveState> alive;
        std::int64_t frontendTimeoutMs = DefaultFrontendTimeoutMs;
    };

    // Throws InvalidArgumentException when the parent logger, the registry, the local store,
    // the time manager or the LiveState is missing.
    explicit CachePrefetchManager(const Setup& setup);
    ~CachePrefetchManager() override;

    CachePrefetchManager(const CachePrefetchManager&) = delete;
    CachePrefetchManager& operator=(const CachePrefetchManager&) = delete;

    // Fetches the query's range for a waiting caller: joins the request in flight for it or
    // sends a ClientRequest. Null when nothing is sent (an indexed range that no builder turns
    // into a procedure). Tells every prefetcher of the query unless its flags ask not to; an
    // exception of a prefetcher leaves the call. Throws InvalidStateException, before anything
    // is in flight, when a request must be sent and no hub link is set.
    // REQUIRES: on a task of the store actor.
    ResponseFuture FetchRange(const StageQuery& query, std::uint64_t cacheTime);

    // Runs a stored procedure on the hub for a waiting caller; never null, never joined. Throws
    // as FetchRange without a hub link. REQUIRES: on a task of the store actor.
    ResponseFuture InvokeRemoteProc(const ProcParams& params);

    void SetSyncStore(AwaitableSyncStoreAdapter* link) { hubLink = link; }

    // Going off-line (also again) waits until no request is in flight, or until Close. Being
    // off-line does not stop sending. Throws ActorStoppedException when the actor stops while
    // waiting.
    void SetOnline(bool isOnline);
    bool IsOnline() const { return online; }

    // Requests already sent keep their batch size.
    void SetBatchSize(std::uint64_t bytes) { batchSize = bytes; }
    // Logs "Changed frontend IO timeout to: <ms> ms".
    void SetFrontendTimeout(std::int64_t milliseconds);

    void RegisterRequestBuilder(StageRequestBuilder builder);
    void RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher);

    // A handle over this manager's prefetcher context; it must not outlive the manager.
    std::unique_ptr<PimplStagePrefetcherContext> GetPrefetcherContext();

    // Answers every waiting caller with OperationCancelledException "Operation cancelled",
    // forgets every request, fails the barrier's waiters with ActorStoppedException and wakes
    // the callers of SetOnline(false). Answers that arrive later change nothing (the cache stage
    // marks its LiveState closed first). The counters keep their values.
    void Close();

    const CachePrefetchCounters& GetCounters() const { return counters; }

    // StagePrefetcherContext. The snapshot argument is ignored.
    bool IsRangeCached(const BoxedRange& range, std::uint32_t snapshot) override;
    // Reads through the whole stage chain with the query's no-fetch flag set.
    std::unique_ptr<StageIterator> GetLocalIterator(StageQuery& query) override;
    // Drops the ranges in flight from the list (in place) and fetches the rest as one
    // PrefetchRequest, unless an equal request is in flight.
    void Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t snapshot,
                  PrefetchContext context) override;

    // CachePrefetchManagerInternal, called by the requests.
    void FetchRequestCompleted(RemoteRequest* request) override;
    void FetchRequestFailed(RemoteRequest* request, std::exception_ptr error) override;

private:
    // One caller waiting for a request in flight; no query for a prefetch.
    struct FetchWaiter
    {
        std::vector<BoxedRange> ranges;
        std::unique_ptr<ResponseQuery> query;
        std::uint64_t cacheTime = 0;
        std::chrono::steady_clock::time_point enqueued;
        // Joined a request sent before it and must not take its answer: asked again once that
        // request ends.
        bool askAgain = false;
        // Read as a plain range, never through a request builder's procedure.
        bool plain = false;
    };

    // One request in flight; the first waiter caused it. The request is replaced by each
    // partial continuation. Ticket 0 means none was taken.
    struct FetchIo
    {
        std::vector<FetchWaiter> waiters;
        std::shared_ptr<RemoteRequest> request;
        std::uint64_t ticket = 0;
    };

    using FetchIoList = std::list<FetchIo>;
    using FetchIoIterator = FetchIoList::iterator;

    struct RangeHash
    {
        std::size_t operator()(const BoxedRange& range) const noexcept;
    };

    std::shared_ptr<RemoteRequest> MakeRequest(RequestType type, FetchRequest<BoxedRange> request,
                                               PrefetchContext context = {});
    bool FetchRanges(std::vector<BoxedRange> ranges, std::unique_ptr<ResponseQuery>& query,
                     std::uint64_t cacheTime, bool askAgain = false, bool plain = false);
    bool IsIndexed(const BoxedRange& range) const;
    FetchRequest<BoxedRange> BuildFetchRequest(const std::vector<BoxedRange>& ranges) const;
    void SendPrefetch(const FetchRequest<BoxedRange>& request, std::vector<BoxedRange> ranges,
                      const PrefetchContext& context);
    void AsyncSendRequest(std::shared_ptr<RemoteRequest> request, std::vector<BoxedRange> ranges,
                          std::unique_ptr<ResponseQuery> query);
    // Sends with the sync time, holding the request until its Send has returned, and then the
    // continuations that answers inside that Send parked.
    void SendRequest(const std::shared_ptr<RemoteRequest>& request);
    bool ApplyResponse(RemoteRequest* request);
    void ApplyFetchedData(RemoteRequest* request);
    void PostprocessResponse(RemoteRequest* request, const StageDataSet& data);
    bool ContinueOrTimeOut(FetchIoIterator io, RemoteRequest* request);
    void FetchNextPartial(FetchIoIterator io, RemoteRequest* request);
    void FailTimedOutIo(FetchIoIterator io);
    void CompleteIo(FetchIoIterator io, RemoteRequest* request);
    void FailIo(FetchIoIterator io, const std::exception_ptr& error);
    std::vector<FetchWaiter> DetachIo(FetchIoIterator io);
    void DeliverResponse(std::vector<FetchWaiter> waiters, Response result);

    // The io whose current request is this one; ios.end() when none is.
    FetchIoIterator FindIo(const RemoteRequest* request);
    void ReleaseTicket(std::uint64_t ticket);
    Version GetSyncTime() const;
    bool IsAlive() const { return alive->IsLive(); }
    void NotifyIfDrained();
    void CountFailure(RequestType type);

    EventTracer* tracer;
    std::vector<StageRequestBuilder> requestBuilders;
    std::vector<std::unique_ptr<StageCachePrefetcher>> prefetchers;
    const Logger* parentLogger;
    CacheRegistry* registry;
    StageIndexControl* indexStage;
    SyncStore* localStore;
    MetaStoreDirtyData* dirtyData;
    CacheTimeManager* timeManager;
    StageAccessor* topAccessor;
    Barrier* barrier;
    std::uint64_t batchSize;
    std::shared_ptr<LiveState> alive;
    std::int64_t frontendTimeoutMs;
    AwaitableSyncStoreAdapter* hubLink = nullptr;
    FetchIoList ios;
    std::unordered_map<BoxedRange, FetchIoIterator, RangeHash> inFlight;
    // The requests whose Send has not returned yet, each with the continuation an answer inside
    // that Send parked (null while none).
    std::unordered_map<const RemoteRequest*, std::shared_ptr<RemoteRequest>> sendsInProgress;
    CachePrefetchCounters counters;
    bool online = true;
    CompletionSignal drained;
};
