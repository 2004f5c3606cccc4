#include "MetaStore/MetaStoreCache/CachePrefetchManager.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/Barrier.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/MetaStoreCache/CachePrefetchTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CachePrefetchManagerTestLocal {

namespace {

using namespace CachePrefetchTest;

// With this delay an answer arrives only once a test advances the time, which leaves room to join,
// close or go offline while the request is in flight.
constexpr std::int64_t PrefetchHubDelayMs = 10;

// Records what the manager tells its plug-ins; the one told to throw does so from every call.
class PrefetchManagerTestPlugIn : public StageCachePrefetcher
{
public:
    // The log is kept by reference and shared by the plug-ins of a test, so its order shows the
    // order in which they were called.
    PrefetchManagerTestPlugIn(std::vector<std::string>& log, std::string name, bool throws = false)
        : log(log)
        , name(std::move(name))
        , throws(throws)
    {}

    void OnStageQuery(const StageQuery& query) override
    {
        // Logged before the throw, so a failing plug-in still leaves its line and a test can tell
        // that it was reached.
        log.push_back(name + " query " + query.range.ToString());
        if (throws)
        {
            THROW_EXCEPTION(InvalidStateException("plug-in failure"));
        }
    }

    void PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                             const StageDataSet& data) override
    {
        // A line reads "p data 1 context" for one data set with a context. The "snapshot?" ending
        // appears only for a snapshot other than the live one, and so breaks the comparison in
        // tests that expect none.
        log.push_back(name + " data " + std::to_string(data.size()) +
                      (context.IsEmpty() ? " no context" : " context") +
                      (snapshot == StageQuery::LiveSnapshot ? "" : " snapshot?"));
        if (throws)
        {
            THROW_EXCEPTION(InvalidStateException("plug-in failure"));
        }
    }

private:
    std::vector<std::string>& log;
    std::string name;
    bool throws;
};

// Carries no state: it only makes a context non-empty, so that a plug-in's log shows whether the
// context given to a prefetch came back with the answer.
class PrefetchTestMarkerContext : public PrefetchContextObject
{
public:
    std::unique_ptr<PrefetchContextObject> Clone() const override
    {
        return std::make_unique<PrefetchTestMarkerContext>();
    }
};

class CachePrefetchManagerTest : public ::testing::Test, public HubAndHost
{
protected:
    // Starts without a barrier; tests that need one call UseBarrier, which replaces this manager.
    CachePrefetchManagerTest()
        : registry(
              lower.Accessor(), lower.Updater(), [this] { return clock.NextCacheTime(); },
              Logger("CachePrefetchManagerTest"))
        , local(registry, lower, clock)
    {
        PutOnHub(system, hub, {"a", "b", "c", "d", "e", "f"});
        CreateManager(nullptr);
    }

    // Replaces the current manager, and with it the counters, the registered plug-ins and the
    // request builder. The setup holds plain pointers to members of the fixture, so those have to
    // outlive the manager.
    void CreateManager(Barrier* barrier)
    {
        CachePrefetchManager::Setup setup;
        setup.parentLogger = &parentLogger;
        setup.registry = &registry;
        setup.indexStage = &index;
        setup.localStore = &local;
        setup.timeManager = &clock;
        setup.barrier = barrier;
        setup.alive = alive;
        manager = std::make_unique<CachePrefetchManager>(setup);
        manager->SetSyncStore(link.get());
    }

    // Creates a barrier on the host and a manager that takes its tickets.
    void UseBarrier()
    {
        // The barrier is made in a host call, since its Await later suspends a call of that same
        // actor. The manager made next takes a ticket for the work it has in flight.
        OnHost([this] { barrier = std::make_unique<Barrier>(); });
        CreateManager(barrier.get());
    }

    // Has to run on the host. The result is null when the manager refuses to fetch the range, as
    // for an indexed range without a procedure, so a caller that may meet one checks before
    // reading it.
    FutureRef<RemoteStageProcResult> Fetch(const BoxedRange& range, std::uint64_t cacheTime = 5,
                                           std::uint8_t flags = 0)
    {
        StageQuery query(range);
        query.flags = flags;
        return manager->FetchRange(query, cacheTime);
    }

    // Gives no future back: the effect of a prefetch shows only in the counters, the registry, the
    // hub's call count and the plug-ins.
    void Prefetch(std::vector<BoxedRange> ranges, PrefetchContext context = {})
    {
        manager->GetPrefetcherContext()->Prefetch(ranges, StageQuery::LiveSnapshot,
                                                  std::move(context));
    }

    // Every range is asked for as a procedure that answers no records.
    void FetchThroughAProcedure()
    {
        // The ranges are ignored, so the same procedure is asked for whatever is fetched, and its
        // answer never covers the range.
        manager->RegisterRequestBuilder([](const std::vector<BoxedRange>&, std::uint32_t) {
            FetchRequest<BoxedRange> request;
            request.kind = FetchRequest<BoxedRange>::RunProcedure;
            request.procName = "GetHubTime";
            return request;
        });
    }

    // As the cache stage closes: the liveness flag first, then the manager.
    void CloseCache()
    {
        alive->MarkClosed();
        manager->Close();
    }

    // Reads the manager of the moment, so the values start at zero again after CreateManager.
    const CachePrefetchCounters& Counters() const { return manager->GetCounters(); }

    // The manager logs under a child of this name, which is why the captures below listen to
    // "MetaStore.Cache.Fetcher".
    Logger parentLogger{"MetaStore.Cache"};
    CacheBookkeepingTest::LowerStages lower;
    TestClock clock;
    // Built from lower and clock, and used in turn by local, so these four keep their order of
    // declaration.
    CacheRegistry registry;
    RegisteringStore local;
    TestIndexStage index;
    // Shared with the manager. A test that closes the cache in one case and goes on with another
    // needs a new one.
    std::shared_ptr<LiveState> alive = std::make_shared<LiveState>();
    std::unique_ptr<Barrier> barrier;
    // Declared last so that it is destroyed first, while the stages, the registry and the barrier
    // it points to still exist.
    std::unique_ptr<CachePrefetchManager> manager;
};

TEST_F(CachePrefetchManagerTest, TwoDemandFetchesOfOneRangeSendOneRequest)
{
    hub.Control().delayMs = PrefetchHubDelayMs;
    const BoxedRange range = AppRange("a", "c");
    FutureRef<RemoteStageProcResult> first;
    FutureRef<RemoteStageProcResult> second;
    // Both fetches are made in one host call, before any answer can arrive, so the second finds
    // the first in flight and joins it.
    OnHost([&] {
        first = Fetch(range, 3);
        second = Fetch(range, 9);
    });
    EXPECT_FALSE(Read(first).ready);
    system.AdvanceTime(PrefetchHubDelayMs);

    EXPECT_EQ(hub.Control().fetchCalls, 1u);
    const Outcome firstOutcome = Read(first);
    const Outcome secondOutcome = Read(second);
    ASSERT_TRUE(firstOutcome.HasValue()) << firstOutcome.ErrorText();
    ASSERT_TRUE(secondOutcome.HasValue()) << secondOutcome.ErrorText();
    // The joined caller has the larger cache time (the first carries the clock at sending, 2),
    // so it receives the data; the other an empty answer of the same time.
    EXPECT_EQ(secondOutcome.dataSets, 1u);
    EXPECT_EQ(firstOutcome.dataSets, 0u);
    EXPECT_EQ(firstOutcome.storeTime.current, secondOutcome.storeTime.current);
    EXPECT_TRUE(registry.IsRangeCached(range));
    // One response with the keys a, b and c is counted once, although two callers were answered.
    EXPECT_EQ(Counters().clientResponses, 1u);
    EXPECT_EQ(Counters().clientDataSetsApplied, 1u);
    EXPECT_EQ(Counters().clientKeysApplied, 3u);
    EXPECT_EQ(Counters().inFlightRequests, 0u);

    // Nothing stays in flight: the next fetch of the range asks the hub again.
    OnHost([&] { first = Fetch(range); });
    system.AdvanceTime(PrefetchHubDelayMs);
    EXPECT_EQ(hub.Control().fetchCalls, 2u);
}

// A fetch that must see what the hub holds now (a file just locked) does not take the answer of
// a request the hub read before; it waits for that one and asks again.
TEST_F(CachePrefetchManagerTest, AFreshFetchNeverTakesTheAnswerOfAnEarlierRequest)
{
    // Holds back the answer after the hub has read its records. The key "ab", put on the hub next,
    // is therefore not in the first answer, although that answer arrives later.
    hub.Control().answerDelayMs = PrefetchHubDelayMs;
    const BoxedRange range = AppRange("a", "c");
    FutureRef<RemoteStageProcResult> earlier;
    FutureRef<RemoteStageProcResult> fresh;
    FutureRef<RemoteStageProcResult> joined;
    OnHost([&] { earlier = Fetch(range); });
    PutOnHub(system, hub, {"ab"});
    OnHost([&] {
        fresh = Fetch(range, 9, StageQuery::FreshAnswer);
        joined = Fetch(range, 11);
    });
    // The second request can only be sent once the first answer is in, so two steps are needed:
    // one for the earlier answer, one for the fresh one. The two later callers share the second
    // request, which keeps the hub at two calls.
    system.AdvanceTime(PrefetchHubDelayMs);
    system.AdvanceTime(PrefetchHubDelayMs);

    const Outcome earlierOutcome = Read(earlier);
    const Outcome freshOutcome = Read(fresh);
    const Outcome joinedOutcome = Read(joined);
    ASSERT_TRUE(earlierOutcome.HasValue()) << earlierOutcome.ErrorText();
    ASSERT_TRUE(freshOutcome.HasValue()) << freshOutcome.ErrorText();
    ASSERT_TRUE(joinedOutcome.HasValue()) << joinedOutcome.ErrorText();
    EXPECT_EQ(hub.Control().fetchCalls, 2u);
    // a, b and c, then a, ab, b and c.
    EXPECT_EQ(Counters().clientKeysApplied, 7u);
    EXPECT_EQ(Counters().inFlightRequests, 0u);
}

TEST_F(CachePrefetchManagerTest, PartialAnswersContinueUntilNoContinuationKeyIsLeft)
{
    hub.Control().splitKeys = 2;
    hub.Control().delayMs = PrefetchHubDelayMs;
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(AppRange("a", "f")); });
    // Five answers follow one another, each sent for only after the one before, so they take five
    // delays; ten leave room to spare.
    system.AdvanceTime(10 * PrefetchHubDelayMs);

    const Outcome outcome = Read(future);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    // Two keys an answer, each answer resuming at the last key of the one before: a-b, b-c, c-d,
    // d-e, and e-f, which has nothing after it.
    EXPECT_EQ(hub.Control().fetchCalls, 5u);
    EXPECT_EQ(Counters().clientResponses, 5u);
    // Keys are counted per answer: five answers of two keys make 10, although the range holds only
    // six keys, because b, c, d and e each come twice.
    EXPECT_EQ(Counters().clientKeysApplied, 10u);
    EXPECT_EQ(Counters().inFlightRequests, 0u);
    EXPECT_EQ(local.applied, 5u);
    EXPECT_TRUE(registry.IsRangeCached(AppRange("a", "f")));
}

// A conflict met applying one part of a cut answer reaches the caller with the last part.
TEST_F(CachePrefetchManagerTest, AConflictInAnyPartOfACutAnswerIsReported)
{
    hub.Control().splitKeys = 2;
    local.conflicts = true;
    // The first apply runs this, which arms the second apply to clear the flag again.
    local.duringApply = [this] { local.duringApply = [this] { local.conflicts = false; }; };
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(AppRange("a", "f")); });
    system.AdvanceTime(10 * PrefetchHubDelayMs);

    const Outcome outcome = Read(future);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    ASSERT_EQ(local.applied, 5u);
    // The later parts are applied with the flag cleared, so the last one has no conflict of its
    // own. The result can be true only if the manager carries the conflict along from part to
    // part.
    EXPECT_TRUE(outcome.conflicts);
}

TEST_F(CachePrefetchManagerTest, PartialAnswersStopAtTheFrontendTimeout)
{
    struct Case
    {
        const char* name;
        std::int64_t timeoutMs;
        bool forced;
    };
    // A limit of -1 is exceeded even when no time has passed. With 75000 nothing would time out
    // here, so the second case can fail only through the debug point.
    const Case cases[] = {{"elapsed above the limit", -1, false},
                          {"the debug point forces it", 75000, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CreateManager(nullptr);
        // The hub outlives the cases, so its count is reset by hand; the manager's counters start
        // over with the new manager.
        hub.Control().fetchCalls = 0;
        hub.Control().splitKeys = 2;
        manager->SetFrontendTimeout(c.timeoutMs);
        if (c.forced)
        {
            DebugPointManager::Enable();
            DebugPointManager::Instance().SetCondition("MetaStore.ForceCacheFetchTimeout");
        }
        LogCapture capture("MetaStore.Cache.Fetcher", LogLevel::Warning);
        FutureRef<RemoteStageProcResult> future;
        OnHost([&] { future = Fetch(AppRange("a", "f")); });
        // The condition lives in a process-wide instance, so leaving it set would make partial
        // fetches of later tests time out too.
        DebugPointManager::Instance().ResetCondition("MetaStore.ForceCacheFetchTimeout");

        const Outcome outcome = Read(future);
        EXPECT_TRUE(outcome.Failed<TimeoutException>()) << outcome.ErrorText();
        EXPECT_EQ(outcome.ErrorText(), "Fetching all partial request timed out");
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "FetchRequest timeout: {"));
        // The first answer brings a and b and leaves a continuation. The limit is checked before
        // that continuation is sent, so the hub sees one call and the caller gets an error rather
        // than a partial result.
        EXPECT_EQ(hub.Control().fetchCalls, 1u);
        EXPECT_EQ(Counters().clientRequestsFailed, 1u);
        EXPECT_EQ(Counters().inFlightRequests, 0u);
    }
}

TEST_F(CachePrefetchManagerTest, APrefetchStopsAfterOneBatch)
{
    hub.Control().splitKeys = 2;
    std::vector<std::string> log;
    manager->RegisterCachePrefetcher(std::make_unique<PrefetchManagerTestPlugIn>(log, "p"));
    auto context = PrefetchContext(std::make_unique<PrefetchTestMarkerContext>());
    OnHost([&] { Prefetch({AppRange("a", "f")}, context); });

    // A demand fetch of the same range takes five calls at two keys an answer. The prefetch
    // applies a and b and drops the continuation.
    EXPECT_EQ(hub.Control().fetchCalls, 1u);
    EXPECT_EQ(Counters().prefetchResponses, 1u);
    EXPECT_EQ(Counters().prefetchKeysApplied, 2u);
    EXPECT_EQ(Counters().inFlightRequests, 0u);
    // No query line appears: plug-ins hear of a prefetch's answer but are not told of it as a
    // query.
    EXPECT_EQ(log, (std::vector<std::string>{"p data 1 context"}));
    // The range is no longer in flight: a demand fetch sends its own request.
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(AppRange("a", "f"), 5, StageQuery::NoPrefetchNotification); });
    EXPECT_TRUE(Read(future).HasValue());
    EXPECT_GT(hub.Control().fetchCalls, 1u);
}

TEST_F(CachePrefetchManagerTest, PrefetchesNeverDuplicateWorkInFlight)
{
    hub.Control().delayMs = PrefetchHubDelayMs;
    OnHost([&] {
        Prefetch({AppRange("a", "b"), AppRange("d", "e")});
        // Every range in flight: nothing is sent.
        Prefetch({AppRange("d", "e"), AppRange("a", "b")});
    });
    // Two ranges prefetched together count as one request, and the second prefetch adds none,
    // although it lists the ranges in the other order.
    EXPECT_EQ(Counters().inFlightRequests, 1u);

    // Only the first range was fetched, the second was in flight all the same: a demand fetch of
    // it joins the prefetch, and is fetched again when the prefetch did not bring it.
    FutureRef<RemoteStageProcResult> joined;
    OnHost([&] { joined = Fetch(AppRange("d", "e")); });
    EXPECT_EQ(Counters().inFlightRequests, 1u);
    // This step delivers the prefetch, which brought only a to b. The joined fetch of d to e stays
    // open and is sent as a request of its own, so one request is in flight again; the next step
    // answers it.
    system.AdvanceTime(PrefetchHubDelayMs);
    EXPECT_FALSE(Read(joined).ready);
    EXPECT_EQ(Counters().inFlightRequests, 1u);
    system.AdvanceTime(PrefetchHubDelayMs);

    const Outcome outcome = Read(joined);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    EXPECT_EQ(outcome.dataSets, 1u);
    EXPECT_EQ(hub.Control().fetchCalls, 2u);
    EXPECT_TRUE(registry.IsRangeCached(AppRange("d", "e")));
    // The two answers are counted by what they were sent for: the first as a prefetch, although a
    // demand fetch had joined it, and the second as a client response.
    EXPECT_EQ(Counters().prefetchResponses, 1u);
    EXPECT_EQ(Counters().clientResponses, 1u);
}

TEST_F(CachePrefetchManagerTest, CloseAnswersEveryWaiterAndLaterAnswersChangeNothing)
{
    UseBarrier();
    hub.Control().delayMs = PrefetchHubDelayMs;
    FutureRef<RemoteStageProcResult> first;
    FutureRef<RemoteStageProcResult> joined;
    FutureRef<RemoteStageProcResult> other;
    // Has three states: empty while the wait goes on, false when it ended normally, true when it
    // was stopped.
    std::optional<bool> barrierFailed;
    // Four calls make three requests: a to b shared by two callers, d to e, and the prefetch of f.
    OnHost([&] {
        first = Fetch(AppRange("a", "b"));
        joined = Fetch(AppRange("a", "b"));
        other = Fetch(AppRange("d", "e"));
        Prefetch({AppRange("f", "f")});
    });
    // Posted as a call of its own, since Await suspends it for as long as tickets are out. Closing
    // ends the wait with ActorStoppedException instead of a normal return.
    PostToHost([&] {
        try
        {
            barrier->Await();
            barrierFailed = false;
        }
        catch (const ActorStoppedException&)
        {
            barrierFailed = true;
        }
    });
    system.RunUntilIdle();
    EXPECT_FALSE(barrierFailed.has_value());

    OnHost([&] { CloseCache(); });
    for (const auto& future : {first, joined, other})
    {
        const Outcome outcome = Read(future);
        EXPECT_TRUE(outcome.Failed<OperationCancelledException>()) << outcome.ErrorText();
        EXPECT_EQ(outcome.ErrorText(), "Operation cancelled");
    }
    EXPECT_EQ(barrierFailed, true);

    // The hub still answers all three requests after the close. Nothing is applied and the
    // counters stay as they were, so the in-flight count remains 3 here and is no sign of work
    // still going on.
    system.AdvanceTime(3 * PrefetchHubDelayMs);
    EXPECT_EQ(hub.Control().fetchCalls, 3u);
    EXPECT_EQ(local.applied, 0u);
    EXPECT_EQ(Counters().inFlightRequests, 3u);
    EXPECT_EQ(Counters().clientResponses, 0u);
}

TEST_F(CachePrefetchManagerTest, GoingOfflineWaitsUntilNothingIsInFlight)
{
    enum class End
    {
        Answer,
        HubFailure,
        ApplyCancelled,
        Close
    };
    struct Case
    {
        const char* name;
        End end;
    };
    const Case cases[] = {{"the answer arrives", End::Answer},
                          {"the hub fails the request", End::HubFailure},
                          {"applying the answer is cancelled", End::ApplyCancelled},
                          {"the cache closes", End::Close}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The last case marks its state closed, so each case gets its own, along with a manager
        // built on it.
        alive = std::make_shared<LiveState>();
        CreateManager(nullptr);
        hub.Control().delayMs = PrefetchHubDelayMs;
        hub.Control().failNext = c.end == End::HubFailure ? 1 : 0;
        if (c.end == End::ApplyCancelled)
        {
            local.failNext = std::make_exception_ptr(OperationCancelledException());
        }
        // Set only after SetOnline has returned, so it tells whether the call is still waiting.
        bool offline = false;
        OnHost([&] {
            manager->SetOnline(false);
            offline = true;
        });
        EXPECT_TRUE(offline) << "nothing in flight: no wait";

        offline = false;
        FutureRef<RemoteStageProcResult> future;
        OnHost([&] {
            manager->SetOnline(true);
            future = Fetch(AppRange("a", "b"), 5, StageQuery::NoPrefetchNotification);
        });
        // The fetch is unanswered, so SetOnline(false) suspends its host call and OnHost comes
        // back with the flag still false.
        OnHost([&] {
            manager->SetOnline(false);
            offline = true;
        });
        EXPECT_FALSE(offline);
        // Closing ends the wait without an answer from the hub; the other three cases need the
        // delay to pass, so that the hub answers or fails the request.
        if (c.end == End::Close)
        {
            OnHost([&] { CloseCache(); });
        }
        else
        {
            system.AdvanceTime(PrefetchHubDelayMs);
        }
        // Whatever ended the request has to wake the waiting SetOnline as well as complete the
        // future; an end that left the request counted as in flight would keep the host waiting to
        // go offline.
        EXPECT_TRUE(offline);
        EXPECT_TRUE(Read(future).ready);
    }
}

TEST_F(CachePrefetchManagerTest, FailuresReachEveryWaiter)
{
    struct Case
    {
        const char* name;
        bool hubFails;
        const char* text;
        std::uint64_t failedCount;
        bool logged;
    };
    // Only a request that the hub fails counts as failed. An answer that arrives but cannot be
    // applied leaves that counter at 0 and is logged as an error instead.
    const Case cases[] = {
        {"the hub fails the request", true, "stand-in hub failure", 1, false},
        {"applying the answer fails", false, "apply failure", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CreateManager(nullptr);
        hub.Control().delayMs = PrefetchHubDelayMs;
        hub.Control().failNext = c.hubFails ? 1 : 0;
        if (!c.hubFails)
        {
            local.failNext = std::make_exception_ptr(
                ExceptionWrapper<IoException>(IoException("apply failure"), "test", "", 0));
        }
        LogCapture capture("MetaStore.Cache.Fetcher", LogLevel::Error);
        FutureRef<RemoteStageProcResult> first;
        FutureRef<RemoteStageProcResult> joined;
        OnHost([&] {
            first = Fetch(AppRange("a", "b"));
            joined = Fetch(AppRange("a", "b"));
        });
        system.AdvanceTime(PrefetchHubDelayMs);
        // Both callers share one request and get the same text, while the failure is counted once,
        // not once per caller.
        for (const auto& future : {first, joined})
        {
            const Outcome outcome = Read(future);
            ASSERT_TRUE(outcome.ready);
            EXPECT_EQ(outcome.ErrorText(), c.text);
        }
        EXPECT_EQ(Counters().clientRequestsFailed, c.failedCount);
        EXPECT_EQ(Counters().inFlightRequests, 0u);
        EXPECT_EQ(capture.Contains(LogLevel::Error, "Failed to apply response"), c.logged);
    }
}

TEST_F(CachePrefetchManagerTest, BarrierTicketsAreReleasedWhateverEndsTheRequest)
{
    enum class End
    {
        Answer,
        Partials,
        HubFailure,
        ApplyFailure,
        ApplyCancelled,
        Timeout
    };
    const End ends[] = {End::Answer,       End::Partials,       End::HubFailure,
                        End::ApplyFailure, End::ApplyCancelled, End::Timeout};
    // One barrier serves all cases, so a ticket kept by one of them would also block Await in
    // those that follow.
    UseBarrier();
    for (const End end : ends)
    {
        SCOPED_TRACE(static_cast<int>(end));
        CreateManager(barrier.get());
        // The hub keeps its settings from case to case: without this reset the two-key split of
        // the Partials case would still apply to the ones after it.
        hub.Control().splitKeys.reset();
        hub.Control().failNext = end == End::HubFailure ? 1 : 0;
        if (end == End::Partials || end == End::Timeout)
        {
            hub.Control().splitKeys = 2;
        }
        manager->SetFrontendTimeout(end == End::Timeout ? -1 : 75000);
        if (end == End::ApplyFailure)
        {
            local.failNext = std::make_exception_ptr(IoException("apply failure"));
        }
        if (end == End::ApplyCancelled)
        {
            local.failNext = std::make_exception_ptr(OperationCancelledException());
        }
        FutureRef<RemoteStageProcResult> future;
        bool awaited = false;
        OnHost([&] { future = Fetch(AppRange("a", "f"), 5, StageQuery::NoPrefetchNotification); });
        // With no tickets out Await returns at once. The count below is checked as well, so that a
        // ticket still held shows up as a number and not just as a wait that does not end.
        OnHost([&] {
            barrier->Await();
            awaited = true;
        });
        EXPECT_TRUE(awaited);
        EXPECT_EQ(barrier->GetOutstandingCount(), 0u);
        EXPECT_TRUE(Read(future).ready);
    }
}

TEST_F(CachePrefetchManagerTest, AnAnswerInsideSendKeepsItsRequestAlive)
{
    // The link answers inside the call, so each completion, and each partial continuation, runs
    // while the request's Send has not returned yet.
    hub.Control().completeAtOnce = true;
    hub.Control().splitKeys = 2;
    UseBarrier();
    FutureRef<RemoteStageProcResult> demand;
    OnHost([&] {
        demand = Fetch(AppRange("a", "f"));
        Prefetch({AppRange("a", "c")});
    });

    const Outcome outcome = Read(demand);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    // The same five answers of two keys as with a delayed hub. The prefetch stops after its one
    // batch and is counted separately.
    EXPECT_EQ(Counters().clientResponses, 5u);
    EXPECT_EQ(Counters().prefetchResponses, 1u);
    EXPECT_EQ(Counters().inFlightRequests, 0u);
    EXPECT_EQ(barrier->GetOutstandingCount(), 0u);
    EXPECT_TRUE(registry.IsRangeCached(AppRange("a", "f")));
}

TEST_F(CachePrefetchManagerTest, AnswersInsideSendDoNotNestTheirContinuations)
{
    // Each continuation of a long partial sequence answered inside its send would otherwise run
    // one level deeper on the fiber's small stack.
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i)
    {
        // Numbering from 1000 gives all names the same length, so they sort by number: m1000 to
        // m1199.
        keys.push_back("m" + std::to_string(1000 + i));
    }
    PutOnHub(system, hub, keys);
    hub.Control().completeAtOnce = true;
    hub.Control().splitKeys = 2;
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(AppRange("m1000", "m1199")); });

    const Outcome outcome = Read(future);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    // Each answer starts at the last key of the one before and so adds one new key: m1000 and
    // m1001, then m1001 and m1002, up to m1198 and m1199. That makes 199 answers for 200 keys.
    EXPECT_EQ(Counters().clientResponses, 199u);
    EXPECT_EQ(Counters().inFlightRequests, 0u);
    EXPECT_TRUE(registry.IsRangeCached(AppRange("m1000", "m1199")));
}

TEST_F(CachePrefetchManagerTest, ACancelledApplicationFailsItsWaitersInsteadOfHoldingTheRange)
{
    hub.Control().delayMs = PrefetchHubDelayMs;
    local.failNext = std::make_exception_ptr(OperationCancelledException());
    LogCapture capture("MetaStore.Cache.Fetcher", LogLevel::Debug);
    FutureRef<RemoteStageProcResult> first;
    OnHost([&] { first = Fetch(AppRange("a", "b")); });
    system.AdvanceTime(PrefetchHubDelayMs);

    EXPECT_TRUE(Read(first).Failed<OperationCancelledException>());
    // A cancelled apply is logged at debug level only, unlike other apply failures, which are
    // logged as errors.
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Failed to apply response"));
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "Failed to apply response"));
    // The range is free again: a later fetch is not joined to the dead request.
    FutureRef<RemoteStageProcResult> again;
    OnHost([&] { again = Fetch(AppRange("a", "b")); });
    // The failure set on the store was used up by the first apply, so this answer goes through.
    system.AdvanceTime(PrefetchHubDelayMs);
    EXPECT_TRUE(Read(again).HasValue());
    EXPECT_EQ(hub.Control().fetchCalls, 2u);
}

TEST_F(CachePrefetchManagerTest, AWaiterThatCannotBeFetchedAgainGetsTheDeliveredAnswer)
{
    // An indexed range joins a prefetch (which does not ask the index stage) that does not bring
    // it; fetching it again is refused, as index ranges are never fetched as plain ranges.
    index.indexed.push_back(AppRange("d", "e"));
    hub.Control().delayMs = PrefetchHubDelayMs;
    FutureRef<RemoteStageProcResult> joined;
    OnHost([&] {
        Prefetch({AppRange("a", "b"), AppRange("d", "e")});
        joined = Fetch(AppRange("d", "e"));
    });
    system.AdvanceTime(PrefetchHubDelayMs);

    const Outcome outcome = Read(joined);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    // The one data set is the prefetch's, for a to b. A successful outcome therefore does not
    // prove that the range asked for was covered.
    EXPECT_EQ(outcome.dataSets, 1u);
    EXPECT_EQ(hub.Control().fetchCalls, 1u);
}

TEST_F(CachePrefetchManagerTest, IndexedRangesAreFetchedOnlyAsProcedures)
{
    index.indexed.push_back(AppRange("d", "e"));
    std::vector<std::string> log;
    manager->RegisterCachePrefetcher(std::make_unique<PrefetchManagerTestPlugIn>(log, "p"));
    FutureRef<RemoteStageProcResult> plain;
    FutureRef<RemoteStageProcResult> silent;
    OnHost([&] {
        plain = Fetch(AppRange("d", "e"));
        silent = Fetch(AppRange("d", "e"), 5, StageQuery::NoPrefetchNotification);
    });
    // The refusal is a null future, not a failed one, and nothing reaches the hub. Plug-ins are
    // told of the query all the same, unless the flag suppresses it: the log holds one line for
    // two fetches.
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(silent, nullptr);
    EXPECT_EQ(hub.Control().fetchCalls + hub.Control().procCalls, 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"p query " + AppRange("d", "e").ToString()}));

    // A builder that turns the range into a procedure: sent, but never joined.
    FetchThroughAProcedure();
    hub.Control().delayMs = PrefetchHubDelayMs;
    OnHost([&] {
        plain = Fetch(AppRange("d", "e"), 5, StageQuery::NoPrefetchNotification);
        silent = Fetch(AppRange("d", "e"), 5, StageQuery::NoPrefetchNotification);
    });
    system.AdvanceTime(PrefetchHubDelayMs);
    // Two fetches of the same range in one host call would share a plain request; as procedures
    // each is sent on its own.
    EXPECT_EQ(hub.Control().procCalls, 2u);
    EXPECT_TRUE(Read(plain).HasValue());
    EXPECT_TRUE(Read(silent).HasValue());
}

// A procedure chosen for a range answers what the hub picks around it, which need not hold the
// range: asking the same procedure again would bring the same answer for ever, so the range is
// then read as it is.
TEST_F(CachePrefetchManagerTest, ARangeAProcedureLeftUncoveredIsReadAsItIs)
{
    FetchThroughAProcedure();
    hub.Control().delayMs = PrefetchHubDelayMs;
    const BoxedRange range = AppRange("a", "c");
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(range); });
    // Two steps are enough, one for the procedure and one for the plain read. The other two would
    // bring out a manager that goes on asking.
    for (int answer = 0; answer < 4; ++answer)
    {
        system.AdvanceTime(PrefetchHubDelayMs);
    }

    const Outcome outcome = Read(future);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    EXPECT_EQ(hub.Control().procCalls, 1u);
    EXPECT_EQ(hub.Control().fetchCalls, 1u);
    EXPECT_TRUE(registry.IsRangeCached(range));
    // All three keys come from the plain read; the procedure's answer held no records.
    EXPECT_EQ(Counters().clientKeysApplied, 3u);
    EXPECT_EQ(Counters().inFlightRequests, 0u);
}

TEST_F(CachePrefetchManagerTest, RemoteProceduresAnswerTheirCaller)
{
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = manager->InvokeRemoteProc(ProcParams("GetHubTime", Tuple(), Tuple())); });
    const Outcome outcome = Read(future);
    ASSERT_TRUE(outcome.HasValue()) << outcome.ErrorText();
    // The procedure's value comes back as the first element of the result tuple, and the answer
    // counts as a client response like that of a fetch.
    EXPECT_EQ(outcome.result.Get(0).AsVersion(), hub.Synchronizer().GetHubTime());
    EXPECT_EQ(Counters().clientResponses, 1u);

    // An unknown procedure is refused by way of the future, not by a throw from the call, and
    // counts as a failed client request.
    OnHost([&] { future = manager->InvokeRemoteProc(ProcParams("NoSuchProc", Tuple(), Tuple())); });
    EXPECT_TRUE(Read(future).ready);
    EXPECT_FALSE(Read(future).HasValue());
    EXPECT_EQ(Counters().clientRequestsFailed, 1u);
}

TEST_F(CachePrefetchManagerTest, AFailingPlugInStopsOnlyThePlugInsAfterIt)
{
    std::vector<std::string> log;
    manager->RegisterCachePrefetcher(std::make_unique<PrefetchManagerTestPlugIn>(log, "first"));
    manager->RegisterCachePrefetcher(
        std::make_unique<PrefetchManagerTestPlugIn>(log, "failing", true));
    manager->RegisterCachePrefetcher(std::make_unique<PrefetchManagerTestPlugIn>(log, "last"));
    LogCapture capture("MetaStore.Cache.Fetcher", LogLevel::Error);
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(AppRange("a", "b"), 5, StageQuery::NoPrefetchNotification); });

    // The answer is applied before the plug-ins see it, so the failure costs the caller nothing:
    // it is logged, and only "last" goes without its call.
    EXPECT_TRUE(Read(future).HasValue());
    EXPECT_EQ(log,
              (std::vector<std::string>{"first data 1 no context", "failing data 1 no context"}));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Failed to apply postprocess on response! Reason: "));

    // A plug-in that fails when told of a query fails the caller; the fetch was sent already.
    log.clear();
    bool threw = false;
    OnHost([&] {
        // Caught inside the host call, because the exception comes out of Fetch itself and the
        // caller gets no future.
        try
        {
            Fetch(AppRange("c", "d"));
        }
        catch (const InvalidStateException&)
        {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
    // Only the first two lines are fixed: the request had been sent before the plug-ins were told,
    // so its answer may add data lines after them.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "first query " + AppRange("c", "d").ToString());
    EXPECT_EQ(log[1], "failing query " + AppRange("c", "d").ToString());
    EXPECT_EQ(hub.Control().fetchCalls, 2u);
}

TEST_F(CachePrefetchManagerTest, FetchedRangesOfAStaleCacheGetANewCacheTime)
{
    clock.stale = true;
    // The conflict does not stop the new stamp: the answer is applied, the caller sees the
    // conflict, and the range still gets its later time.
    local.conflicts = true;
    LogCapture capture("MetaStore.Cache.Fetcher", LogLevel::Debug);
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(AppRange("a", "b")); });

    const Outcome outcome = Read(future);
    ASSERT_TRUE(outcome.HasValue());
    EXPECT_TRUE(outcome.conflicts);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Response applied with conflicts"));
    // Registered at 2 by the apply, then stamped with the next time, 3.
    EXPECT_EQ(registry.GetRangeCtime(AppRange("a", "b")), std::make_pair(std::uint64_t{3}, true));
    EXPECT_EQ(clock.now, 4u);
}

TEST_F(CachePrefetchManagerTest, AClosedCacheIsLeftAloneByAnAnswerBeingApplied)
{
    // The cache closes while a prefetch's answer is applied: the manager stops without touching
    // its state or the registry.
    clock.stale = true;
    local.duringApply = [this] { CloseCache(); };
    OnHost([&] { Prefetch({AppRange("a", "b")}); });
    // The apply itself ran to its end; what is left out is the manager's part after it, here the
    // counting of the data set and the new cache time.
    EXPECT_EQ(local.applied, 1u);
    EXPECT_EQ(Counters().prefetchDataSetsApplied, 0u);
    // Only the store's own registration took a time; a fresh range of a stale cache would have
    // taken another.
    EXPECT_EQ(clock.now, 3u);
}

TEST_F(CachePrefetchManagerTest, WithoutAHubLinkNothingIsLeftInFlight)
{
    manager->SetSyncStore(nullptr);
    bool refused = false;
    OnHost([&] {
        // The failure comes as an exception from Fetch, not through a future. The entry made for
        // the request has to be taken back on that path, or the next fetch of the range would join
        // a request that was never sent.
        try
        {
            Fetch(AppRange("a", "b"), 5, StageQuery::NoPrefetchNotification);
        }
        catch (const InvalidStateException&)
        {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(Counters().inFlightRequests, 0u);
    // Nothing holds the range: with the link back, the fetch is sent.
    manager->SetSyncStore(link.get());
    FutureRef<RemoteStageProcResult> future;
    OnHost([&] { future = Fetch(AppRange("a", "b"), 5, StageQuery::NoPrefetchNotification); });
    EXPECT_TRUE(Read(future).HasValue());
}

TEST_F(CachePrefetchManagerTest, PlugInsReadTheCacheWithoutFetching)
{
    // Built by hand because CreateManager sets no topAccessor, which the plug-ins' local reads go
    // through. The index stage, the barrier and the hub link are left out, so a read that tried to
    // fetch could not succeed.
    CachePrefetchManager::Setup setup;
    setup.parentLogger = &parentLogger;
    setup.registry = &registry;
    setup.localStore = &local;
    setup.timeManager = &clock;
    setup.topAccessor = lower.Accessor();
    setup.alive = alive;
    manager = std::make_unique<CachePrefetchManager>(setup);
    const auto context = manager->GetPrefetcherContext();

    EXPECT_FALSE(context->IsRangeCached(AppRange("a", "b"), StageQuery::LiveSnapshot));
    MetaStoreUpdates updates;
    // UpdateRanges writes its records into updates, and the commit puts them in the store. After
    // that a to b counts as cached, because it lies within the added range a to c.
    registry.UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("a", "c")}}, updates, 2);
    lower.Commit(updates);
    EXPECT_TRUE(context->IsRangeCached(AppRange("a", "b"), StageQuery::LiveSnapshot));

    StageQuery query(BoxedRange::ForKeySpace(KeySpaces::CacheRange));
    const auto records = context->GetLocalIterator(query);
    // The context sets the flag on the caller's own query, so a query object used for a local read
    // stays marked against fetching afterwards.
    EXPECT_NE(query.flags & StageQuery::NoFetch, 0);
    EXPECT_TRUE(records->IsValid());
}

// Needs no fixture: the check is made in the constructor, so an incomplete setup is refused before
// a manager exists.
TEST(CachePrefetchManagerSetupTest, AMissingPartIsRefused)
{
    CachePrefetchManager::Setup setup;
    EXPECT_THROW(CachePrefetchManager manager(setup), InvalidArgumentException);
}

} // namespace

} // namespace CachePrefetchManagerTestLocal
