#include "Actors/ActorStoppedException.h"
#include "Actors/CancelMessage.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/ThrownMessage.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/SchedulerTestRig.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace SchedulerOpsTestLocal {

using SchedulerTest::ConnectionRecorder;
using SchedulerTest::Outcome;
using SchedulerTest::PrioritySpy;
using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;
using SchedulerTest::WindowRecorder;

const std::string Bucket = StandInObjectStore::DefaultBucket;

// The default is a single attempt; a test that wants retries has to ask for them. The buffer is
// passed by pointer, so it must outlive the call.
std::future<MemRange> SendGet(SchedulerRig& rig, const std::string& key, MutableBuffer& buffer,
                              ObjectStoreRetryStrategy retry = ObjectStoreRetryStrategy::None)
{
    GetObjectOptions options;
    options.retry = retry;
    BasicMutableBuffer* target = &buffer;
    return rig.Send(&ObjectStore::GetObject, Bucket, key, target, std::uint64_t{0}, options);
}

// `data` must live until the put has ended.
std::future<void> SendPut(SchedulerRig& rig, const std::string& key, const std::string& data,
                          ObjectStoreRetryStrategy retry)
{
    return rig.Send(&ObjectStore::PutObject, Bucket, key, MemRange(data.data(), data.size()),
                    retry);
}

// Counts records of any level that contain the fragment. Contains only tells whether there is one,
// while the tests for coalesced lines must tell one from two.
std::size_t CountRecords(const LogCapture& capture, const std::string& fragment)
{
    // Kept in a local so that begin and end belong to the same list.
    const auto records = capture.GetRecords();
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const LogCapture::Record& record) {
            return record.text.find(fragment) != std::string::npos;
        }));
}

// A GetObject sent from an actor, as the layers above send it, so that the test can withdraw
// the call through its future.
struct ActorGet
{
    // Identifies the running call; Cancel sends it back to the scheduler.
    std::shared_ptr<FutureMessage> future;
    std::string outcome; // empty while the call runs
    // The store's answer is written here through a pointer, so an ActorGet must stay alive and in
    // place until its call has ended.
    MutableBuffer buffer{16};
};

// Has the caller actor send the read and wait for it, and returns once nothing more can run. By
// then `get.outcome` is set, or the script is suspended in Await and `get` is still referenced by
// it. A suspended script does not block the actor, so a second read can be started from the same
// caller.
void StartActorGet(SchedulerRig& rig, const ActorRef& caller, ActorGet& get, const std::string& key,
                   ObjectStoreRetryStrategy retry = ObjectStoreRetryStrategy::None)
{
    const ActorRef scheduler = rig.scheduler;
    caller->Tell(
        std::make_unique<ScriptMessage>([&get, scheduler, key, retry](ResumableActor& self) {
            BasicMutableBuffer* target = &get.buffer;
            auto query = self.MakeCallQuery(0, scheduler, &ObjectStore::GetObject, Bucket, key,
                                            target, std::uint64_t{0}, GetObjectOptions{retry});
            // Taken before the query is moved into Tell, after which the query can no longer be
            // asked for it.
            const auto future = query->GetTypedFuture();
            get.future = future;
            scheduler->Tell(std::move(query), self.GetHost());
            try
            {
                const MemRange placed = self.Await(future);
                get.outcome = "read " + std::string(placed.GetBegin(), placed.GetSize());
            }
            catch (const ExceptionWrapperBase& error)
            {
                // Failures become text as well, so a test compares one string whether the call
                // succeeded, failed or was cancelled.
                get.outcome = error.GetWhat();
            }
        }),
        nullptr);
    rig.system.RunUntilIdle();
}

// Withdraws the call known by its future. The message goes to the scheduler, not to the store, and
// is fully handled when this returns.
void Cancel(SchedulerRig& rig, const ActorGet& get)
{
    rig.scheduler->Tell(std::make_unique<CancelMessage>(get.future), nullptr);
    rig.system.RunUntilIdle();
}

void ExpectQuietStats(const OperationStats& stats)
{
    EXPECT_EQ(stats.scheduledRequests, 0u);
    EXPECT_EQ(stats.activeRequests, 0u);
    EXPECT_EQ(stats.succeededRequests, 0u);
    EXPECT_EQ(stats.failedRequests, 0u);
    EXPECT_EQ(stats.canceledRequests, 0u);
}

// The refusal has to come first: no count, log line, rate limiter start or store call may happen
// before it.
TEST(SchedulerOpsTest, LostStoreRefusesEveryOperationBeforeAnyWork)
{
    SchedulerRig rig;
    rig.Start();
    // Written directly into the storage, so it does not count as a store call and the total below
    // can be expected to be 0.
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    rig.Run([](SchedulerUnderTest& scheduler) {
        scheduler.connectionState = ObjectStoreScheduler::Lost;
    });

    MutableBuffer buffer(8);
    const std::string data = "new";
    // The operations return different future types; each closure turns its own into text, so one
    // loop can check them all.
    const std::vector<std::pair<const char*, std::function<std::string()>>> operations = {
        {"BucketExists",
         [&] {
             auto call = rig.Send(&ObjectStore::BucketExists, Bucket, std::string("p"));
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"CreateBucket",
         [&] {
             auto call = rig.Send(&ObjectStore::CreateBucket, std::string("b2"), std::string("p"));
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"EmptyBucket",
         [&] {
             auto call = rig.Send(&ObjectStore::EmptyBucket, Bucket);
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"DeleteBucket",
         [&] {
             auto call = rig.Send(&ObjectStore::DeleteBucket, Bucket, std::string("p"));
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"GetObject",
         [&] {
             // Retries are asked for here and for the put, yet a lost store is answered at once
             // instead of being retried.
             auto call = SendGet(rig, "k", buffer, ObjectStoreRetryStrategy::Retry);
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"PutObject",
         [&] {
             auto call = SendPut(rig, "k", data, ObjectStoreRetryStrategy::Retry);
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"HeadObject",
         [&] {
             auto call = rig.Send(&ObjectStore::HeadObject, Bucket, std::string("k"));
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"DeleteObject",
         [&] {
             auto call = rig.Send(&ObjectStore::DeleteObject, Bucket, std::string("k"));
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
    };
    LogCapture capture;
    for (const auto& [name, operation] : operations)
    {
        EXPECT_EQ(operation(), "Object store is not accessible.") << name;
    }
    // The message part is evaluated only when the expectation fails, that is, when there is a
    // record; front() is therefore not called on an empty list.
    EXPECT_TRUE(capture.GetRecords().empty()) << capture.GetRecords().front().text;
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::Any), 0u);
    // Still the old value: neither the put of "new" nor the deletion got through.
    EXPECT_EQ(rig.store->Storage().Get(Bucket, "k"), "value");
    rig.Run([](SchedulerUnderTest& scheduler) {
        ExpectQuietStats(scheduler.getStats);
        ExpectQuietStats(scheduler.putStats);
        ExpectQuietStats(scheduler.deleteStats);
        EXPECT_EQ(scheduler.retryableOpsInFlight, 0);
        EXPECT_FALSE(scheduler.rateLimiterStarted);
        // A default time point means that no connection report was ever made.
        EXPECT_EQ(scheduler.lastConnectionReport, std::chrono::steady_clock::time_point{});
        // Put back by hand, so that the read below can show that the state alone caused the
        // refusals.
        scheduler.connectionState = ObjectStoreScheduler::Established;
    });

    auto read = SendGet(rig, "k", buffer);
    rig.system.RunUntilIdle();
    const MemRange placed = read.get();
    EXPECT_EQ(placed.GetSize(), 5u);
    EXPECT_EQ(placed.GetData(), buffer.GetData()) << "the caller's own buffer, not a copy";
}

TEST(SchedulerOpsTest, RetriedPutReportsTheFailedAttemptThenTheSuccess)
{
    SchedulerRig rig;
    rig.Start();
    auto windows = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddPutWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(windows));
    // The spy is built around the scheduler's own observer and takes its place on the throttler,
    // where it notes the priority of each attempt.
    auto spy = rig.Run([](SchedulerUnderTest& scheduler) {
        auto made = std::make_shared<PrioritySpy>(scheduler.putObserver);
        scheduler.putThrottler->SetObserver(made);
        return made;
    });
    rig.store->Control().FailNextCalls(StandInOperation::PutObject, 1,
                                       StandInObjectStoreControl::StoreError(true));

    const std::string data = "0123456789";
    auto put = SendPut(rig, "k", data, ObjectStoreRetryStrategy::Retry);
    // No time has to be advanced, because the first retry follows the failure without a wait.
    rig.system.RunUntilIdle();
    EXPECT_EQ(Outcome(put), "ok");
    EXPECT_EQ(rig.store->Storage().Get(Bucket, "k"), data);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::PutObject), 2u);
    // The first attempt is queued with priority 0, its retry with 5.
    EXPECT_EQ(spy->priorities, (std::vector<MessagePriority>{0, 5}))
        << "the retry is queued ahead of first attempts";
    // The failed attempt halved the window (32 to 16); the success then added 0.1.
    EXPECT_EQ(windows->values, (std::vector<std::uint32_t>{32, 16}));
    rig.Run([&rig, &data](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.putStats.failedRequests, 1u);
        EXPECT_EQ(scheduler.putStats.succeededRequests, 1u);
        EXPECT_EQ(scheduler.putStats.scheduledRequests, 0u);
        EXPECT_EQ(scheduler.putStats.activeRequests, 0u);
        // Ten bytes, although the data was sent in two attempts: only the successful one adds to
        // the total.
        EXPECT_EQ(scheduler.totalPutBytes, data.size()) << "bytes counted once";
        EXPECT_EQ(scheduler.retryableOpsInFlight, 0);
        // The failed attempt in between leaves no trace here; the state shows the success that
        // ended the operation.
        EXPECT_EQ(scheduler.connectionState, ObjectStoreScheduler::Established);
        EXPECT_EQ(scheduler.lastConnectionReport, rig.clock->Now());
    });

    // Nine more successes reach 17.0 only when the retried put's success was counted too.
    for (int n = 0; n < 9; ++n)
    {
        auto more = SendPut(rig, "k" + std::to_string(n), data, ObjectStoreRetryStrategy::None);
        rig.system.RunUntilIdle();
        more.get();
    }
    // The retried put left 16.1, and nine times 0.1 makes 17.0. Without its own success the window
    // would stand at 16.9 and be reported as 16.
    EXPECT_EQ(windows->values, (std::vector<std::uint32_t>{32, 16, 17}));
}

TEST(SchedulerOpsTest, UnretriedFailureIsOneCoalescedLineAndNoConnectionReport)
{
    SchedulerRig rig;
    rig.Start();
    auto windows = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddPutWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(windows));
    // The error is one that could be retried, so the single attempt per put comes from the None
    // strategy and not from the kind of error.
    rig.store->Control().FailNextCalls(StandInOperation::PutObject, 2,
                                       StandInObjectStoreControl::StoreError(true));
    LogCapture capture;
    const std::string data = "abc";
    // Two keys, so that the log shows which of the two failures was written.
    for (const char* key : {"k1", "k2"})
    {
        auto put = SendPut(rig, key, data, ObjectStoreRetryStrategy::None);
        rig.system.RunUntilIdle();
        EXPECT_EQ(Outcome(put), "Stand-in object store failure");
    }
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::PutObject), 2u) << "one attempt each";
    // The second failure has the same text and is folded into the first, so only the line for k1
    // appears.
    EXPECT_EQ(CountRecords(capture, "Operation PutObject raised: Stand-in object store failure"),
              1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Operation PutObject raised: Stand-in object store failure k1"));
    // Coalescing concerns the log alone: each failure still halves the window, 32 to 16 to 8.
    EXPECT_EQ(windows->values, (std::vector<std::uint32_t>{32, 16, 8}));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.putStats.failedRequests, 2u);
        EXPECT_EQ(scheduler.putStats.scheduledRequests, 0u);
        EXPECT_EQ(scheduler.totalPutBytes, 0u);
        // A failure of a call without retries says nothing about the connection: the state stays
        // as it was and no report time is set.
        EXPECT_EQ(scheduler.connectionState, ObjectStoreScheduler::Unknown);
        EXPECT_EQ(scheduler.lastConnectionReport, std::chrono::steady_clock::time_point{});
    });
}

// Runs a deletion into one failure of each kind. The kind decides three separate things: whether
// the connection counts as lost, whether the attempt is failed or cancelled, and which log line is
// written, if any.
TEST(SchedulerOpsTest, FailureKindDecidesTheOutcomeTheReportAndTheLogLine)
{
    struct Case
    {
        const char* name;
        // A callable that throws the error, so a row can use a ready-made one or a lambda.
        StandInObjectStoreControl::ErrorThrower error;
        // Unknown is also the state before any report, so in this column it means that the failure
        // did not report a connection state.
        ObjectStoreScheduler::ConnectionState state; // after the one failed attempt
        bool cancelled;
        const char* logLine; // empty: none
    };
    const std::vector<Case> cases = {
        {"retriable store error", StandInObjectStoreControl::StoreError(true),
         ObjectStoreScheduler::Lost, false, "Operation DeleteObject raised: Stand-in"},
        {"store error the policy does not retry", StandInObjectStoreControl::StoreError(false),
         ObjectStoreScheduler::Unknown, false, "Operation DeleteObject raised: Stand-in"},
        {"inaccessible store", StandInObjectStoreControl::Inaccessible(),
         ObjectStoreScheduler::Lost, false, ""},
        {"error outside the object store", StandInObjectStoreControl::NonStoreError(),
         ObjectStoreScheduler::Lost, false, "DeleteObject for k raised an unexpected exception: "},
        {"HTTP store error", [] { THROW_EXCEPTION(HttpStoreException("HTTP failure", true)); },
         ObjectStoreScheduler::Unknown, false, "Operation DeleteObject raised: HTTP failure"},
        {"the store's own cancellation",
         [] { THROW_EXCEPTION(ObjectStoreOperationCancelledException()); },
         ObjectStoreScheduler::Unknown, true, ""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // A new rig for each row, since state and counts of the previous one would carry over.
        SchedulerRig rig;
        rig.Start();
        // With no time left for retries the first failure is final, which keeps the retriable rows
        // to one store call as well.
        rig.Run([](SchedulerUnderTest& scheduler) { scheduler.retryStrategy.SetMaxRetryTime(0); });
        rig.store->Storage().Put(Bucket, "k", MemRange("v", 1));
        rig.store->Control().FailNextCalls(StandInOperation::DeleteObject, 1, test.error);
        LogCapture capture;
        auto deletion = rig.Send(&ObjectStore::DeleteObject, Bucket, std::string("k"));
        rig.system.RunUntilIdle();
        EXPECT_NE(Outcome(deletion), "ok");
        EXPECT_EQ(rig.store->Control().Calls(StandInOperation::DeleteObject), 1u);
        if (*test.logLine != '\0')
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Error, test.logLine));
        }
        // "raised" occurs in both forms of the line, so this also catches a line of the wrong form
        // or one too many.
        EXPECT_EQ(CountRecords(capture, "raised"), *test.logLine != '\0' ? 1u : 0u);
        rig.Run([&test](SchedulerUnderTest& scheduler) {
            EXPECT_EQ(scheduler.connectionState, test.state);
            // A cancellation is counted in place of a failure, never in addition to it.
            EXPECT_EQ(scheduler.deleteStats.failedRequests, test.cancelled ? 0u : 1u);
            EXPECT_EQ(scheduler.deleteStats.canceledRequests, test.cancelled ? 1u : 0u);
            // Whatever the failure, the operation must leave the scheduled and in-flight counts at
            // zero.
            EXPECT_EQ(scheduler.deleteStats.scheduledRequests, 0u);
            EXPECT_EQ(scheduler.retryableOpsInFlight, 0);
        });
    }
}

// A missing object is an answer from a working store: one attempt, one log line, and no change of
// the connection state.
TEST(SchedulerOpsTest, MissingObjectIsNotRetriedUnderTheRetriableOnlyPolicy)
{
    SchedulerRig rig;
    rig.Start();
    LogCapture capture;
    EXPECT_EQ(ThrownMessage<ObjectNotFoundException>(
                  [&] { rig.Call(&ObjectStore::HeadObject, Bucket, std::string("missing")); }),
              "Object not found!");
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::HeadObject), 1u);
    EXPECT_EQ(CountRecords(capture, "Operation HeadObject raised: Object not found!"), 1u);
    // The error's short report, then the log argument: the key.
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error,
        "Operation HeadObject raised: Object not found! Additional arguments: missing missing"));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.connectionState, ObjectStoreScheduler::Unknown);
    });
}

TEST(SchedulerOpsTest, CancellationFailsOnlyARequestStillQueued)
{
    SchedulerRig rig;
    rig.SetSetting("MaxDownloadConns", "2"); // a window of 1
    rig.Start();
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    auto windows = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(windows));
    const ActorRef caller =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "Caller",
                                 [] { return std::make_unique<ScriptedActor>(); });
    // Reads now stay at the store until ReleaseHeld, so the first one keeps the only slot for as
    // long as the test needs.
    rig.store->Control().Hold(StandInOperation::GetObject);
    LogCapture capture;

    ActorGet sent;
    ActorGet queued;
    // The order matters: the first read takes the slot, the second has to queue in the throttler.
    StartActorGet(rig, caller, sent, "k");
    StartActorGet(rig, caller, queued, "k");
    // One held call proves that the second read has not reached the store, which the rest of the
    // test relies on.
    ASSERT_EQ(rig.store->Control().HeldCalls(), 1u);

    Cancel(rig, queued);
    EXPECT_EQ(queued.outcome, "Operation was cancelled!");
    Cancel(rig, sent);
    EXPECT_EQ(sent.outcome, "") << "a request at the store is not stopped";
    rig.store->ReleaseHeld(StandInOperation::GetObject);
    rig.system.RunUntilIdle();
    EXPECT_EQ(sent.outcome, "read value");

    // The cancelled read was never sent, and its cancellation wrote no log line.
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::GetObject), 1u);
    EXPECT_EQ(CountRecords(capture, "raised"), 0u);
    // The one success takes the window from 1 to 1.1, still 1; a cancellation counted as a failure
    // or success must not show up here.
    EXPECT_EQ(windows->values, (std::vector<std::uint32_t>{1})) << "the cancellation moved it";
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getStats.canceledRequests, 1u);
        EXPECT_EQ(scheduler.getStats.succeededRequests, 1u);
        EXPECT_EQ(scheduler.getStats.failedRequests, 0u);
        EXPECT_EQ(scheduler.getStats.scheduledRequests, 0u);
        EXPECT_EQ(scheduler.getThrottler->GetInFlight(), 0u);
        // Only the five bytes of "value" from the read that completed.
        EXPECT_EQ(scheduler.totalGetBytes, 5u);
    });
}

TEST(SchedulerOpsTest, DebugPointFailsThePutBeforeAnythingIsSent)
{
    SchedulerRig rig;
    rig.Start();
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    control->Arm("ObjectStoreScheduler.PutObject", "RaiseObjectStoreInjectedException", 1, 1);
    const std::string data = "abc";

    // Even with retries requested the injected error comes straight back, because it is raised
    // before the operation enters the retried part.
    auto injected = SendPut(rig, "k", data, ObjectStoreRetryStrategy::Retry);
    rig.system.RunUntilIdle();
    EXPECT_EQ(Outcome(injected), "Injected failure!");
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::PutObject), 0u);
    rig.Run([](SchedulerUnderTest& scheduler) {
        // Nothing was counted either, so the debug point lies ahead of the statistics and the rate
        // limiter start.
        ExpectQuietStats(scheduler.putStats);
        EXPECT_FALSE(scheduler.rateLimiterStarted);
        EXPECT_EQ(scheduler.connectionState, ObjectStoreScheduler::Unknown);
    });

    auto next = SendPut(rig, "k", data, ObjectStoreRetryStrategy::Retry);
    rig.system.RunUntilIdle();
    EXPECT_EQ(Outcome(next), "ok") << "armed for one hit";
    // The manager is a shared static instance, so the point is taken out again instead of being
    // left for later tests.
    control->Disarm("ObjectStoreScheduler.PutObject");
}

// Queued requests fail when the actor stops. Those failures come from the stop and not from the
// store, so they must not halve the window or report a loss.
TEST(SchedulerOpsTest, StopWithQueuedRequestsIsNotALostConnection)
{
    SchedulerRig rig;
    rig.SetSetting("MaxDownloadConns", "2"); // a window of 1
    rig.Start();
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    auto windows = std::make_shared<WindowRecorder>();
    auto connection = std::make_shared<ConnectionRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(windows));
    rig.Call(&StoreSchedulerEventSource::AddConnectionHandler,
             std::shared_ptr<EventHandlerBase<bool>>(connection));
    // An established connection, whose loss would be told to both handlers.
    MutableBuffer first(8);
    auto established = SendGet(rig, "k", first);
    rig.system.RunUntilIdle();
    established.get();
    // Set only after the first read, which had to finish at once to establish the connection.
    rig.store->Control().SetDelay(StandInOperation::GetObject, 1000);

    std::vector<std::unique_ptr<MutableBuffer>> buffers;
    std::vector<std::future<MemRange>> reads;
    // With a window of 1, the first of these reads is at the store and the other two are queued
    // when the stop comes.
    for (int n = 0; n < 3; ++n)
    {
        // Held by pointer, because the calls keep the buffers' addresses while the vector grows.
        buffers.push_back(std::make_unique<MutableBuffer>(8));
        reads.push_back(SendGet(rig, "k", *buffers.back(), ObjectStoreRetryStrategy::Retry));
    }
    rig.system.RunUntilIdle();
    LogCapture capture;
    rig.Stop();

    // Starts at 1: read 0 was already sent, so it is not among the queued requests that the stop
    // fails.
    for (std::size_t n = 1; n < reads.size(); ++n)
    {
        // Checked without blocking and asserted, since get() on a future that is not ready would
        // hang the test.
        ASSERT_EQ(reads[n].wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_THROW(reads[n].get(), ActorStoppedException);
    }
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Connection to ObjectStore lost."));
    EXPECT_EQ(windows->values, (std::vector<std::uint32_t>{1}));
    // The single true is the answer to the registration. Going from Unknown to Established adds
    // none, as unknown already counts as reachable.
    EXPECT_EQ(connection->values, (std::vector<bool>{true}));
}

TEST(SchedulerOpsTest, TraceEventsFrameEachOperation)
{
    SchedulerRig rig;
    rig.Start();
    EventTracerManager::Enable();
    EventTracerManager::StartTracer(ObjectStoreScheduler::ActorName);
    // Drops what was traced before, so the dump holds just the events of the two operations below.
    EventTracerManager::ClearAll();
    const std::string data = "abc";
    auto put = SendPut(rig, "k", data, ObjectStoreRetryStrategy::None);
    rig.system.RunUntilIdle();
    put.get();
    auto head = rig.Send(&ObjectStore::HeadObject, Bucket, std::string("missing"));
    rig.system.RunUntilIdle();
    EXPECT_EQ(Outcome(head), "Object not found!");
    std::ostringstream dump;
    EventTracerManager::GetTracer(ObjectStoreScheduler::ActorName)->Dump(dump);
    EventTracerManager::Disable();

    std::vector<std::string> lines;
    std::istringstream reader(dump.str());
    for (std::string line; std::getline(reader, line);)
    {
        // Only event lines carry a UTC time; the dump's other lines are skipped.
        if (line.find("(UTC)") != std::string::npos)
        {
            lines.push_back(line);
        }
    }
    // Two operations with a start and an exit each. Asserted, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u) << dump.str();
    // Each event: (time, trace id, values...); an operation's exit carries its start's id.
    const auto id = [](const std::string& line) {
        // Skips the time: the first ", " after "(UTC) (" ends it, and the id runs from there to
        // the next comma. From `(UTC) (time, 7, "PutObject"` this takes 7.
        const std::size_t begin = line.find(", ", line.find("(UTC) (")) + 2;
        return std::stoull(line.substr(begin, line.find(',', begin) - begin));
    };
    // The last value, 3, is the size of "abc".
    EXPECT_NE(lines[0].find(", \"PutObject\", \"bucket\", \"k\", 3)"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(", \"PutObject exited\", "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(", \"HeadObject\", \"bucket\", \"missing\")"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find(", \"HeadObject exited\", "), std::string::npos)
        << "also when it fails";
    EXPECT_EQ(id(lines[1]), id(lines[0]));
    // The second operation gets the very next id, so the exit event did not use one up.
    EXPECT_EQ(id(lines[2]), id(lines[0]) + 1);
    EXPECT_EQ(id(lines[3]), id(lines[2]));
}

// Between two attempts an operation has nothing queued that could be failed. The cancellation must
// be remembered and take effect when the next attempt is queued.
TEST(SchedulerOpsTest, CancellationDuringARetryWaitCancelsTheNextQueuedAttempt)
{
    SchedulerRig rig;
    rig.SetSetting("MaxDownloadConns", "2"); // a window of 1
    rig.Start();
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    rig.store->Storage().Put(Bucket, "busy", MemRange("other", 5));
    // The delay applies to this key only, so the attempts for "k" are answered at once.
    rig.store->Control().SetKeyDelay("busy", 1000);
    const ActorRef caller =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "Caller",
                                 [] { return std::make_unique<ScriptedActor>(); });
    // Two failed attempts: the first is retried at once, the second after 25 ms.
    rig.store->Control().FailNextCalls(StandInOperation::GetObject, 2);
    ActorGet retried;
    StartActorGet(rig, caller, retried, "k", ObjectStoreRetryStrategy::Retry);
    // Both failing attempts are over and the operation is in its wait, which is where the
    // cancellation has to hit it.
    ASSERT_EQ(rig.store->Control().Calls(StandInOperation::GetObject), 2u);
    ActorGet busy;
    // The waiting operation does not occupy the slot, so this read gets it and the third attempt
    // will have to queue.
    StartActorGet(rig, caller, busy, "busy"); // takes the only slot

    Cancel(rig, retried); // no attempt is queued: nothing to fail yet
    EXPECT_EQ(retried.outcome, "");
    // The wait ends, the third attempt is queued behind "busy", and the earlier cancellation fails
    // it there.
    rig.system.AdvanceTime(25);
    EXPECT_EQ(retried.outcome, "Operation was cancelled!") << "the next attempt was queued";
    // Two failed attempts and the read of "busy"; the cancelled third attempt never reached the
    // store.
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::GetObject), 3u);
    rig.system.AdvanceTime(1000);
    EXPECT_EQ(busy.outcome, "read other");
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getStats.canceledRequests, 1u);
        // The attempts keep their own counts: two failed and one cancelled, all from a single
        // call.
        EXPECT_EQ(scheduler.getStats.failedRequests, 2u) << "the two retried attempts";
        EXPECT_EQ(scheduler.retryableOpsInFlight, 0);
    });
}

} // namespace SchedulerOpsTestLocal
