#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace SchedulerProbeTestLocal {

using SchedulerTest::SchedulerOptions;
using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;
using State = ObjectStoreScheduler::ConnectionState;

const std::string Bucket = StandInObjectStore::DefaultBucket;

// A running total of bucket operations at the store, retries of a failing probe included, so later
// checks compare it with an earlier reading.
std::uint64_t Probes(SchedulerRig& rig)
{
    return rig.store->Control().Calls(StandInOperation::BucketOperation);
}

State StateOf(SchedulerRig& rig)
{
    return rig.Run([](SchedulerUnderTest& scheduler) { return scheduler.connectionState; });
}

// A read of one byte through the scheduler, sent without running the actors.
struct Read
{
    Read(SchedulerRig& rig, const std::string& key, ObjectStoreRetryStrategy retry)
        : buffer(1)
    {
        // The request gets a pointer to the member buffer, so a Read has to stay alive and in
        // place until its future is ready.
        BasicMutableBuffer* target = &buffer;
        GetObjectOptions options;
        options.retry = retry;
        result = rig.Send(&ObjectStore::GetObject, Bucket, key, target, std::uint64_t{0}, options);
    }
    bool Ready() { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    MutableBuffer buffer;
    std::future<MemRange> result;
};

TEST(SchedulerProbeTest, AQuietStoreIsProbedEveryInterval)
{
    SchedulerRig rig;
    LogCapture capture;
    rig.Start();
    // The interval is 5000 ms. Stopping at 4999 and then adding 1 pins the first probe to the
    // exact millisecond; the later steps add one probe (5000) and three (15000), which makes 5.
    rig.system.AdvanceTime(4999);
    EXPECT_EQ(Probes(rig), 0u);
    rig.system.AdvanceTime(1);
    EXPECT_EQ(Probes(rig), 1u) << "first probe one interval after the start";
    EXPECT_EQ(StateOf(rig), State::Established);
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Connection to ObjectStore established."))
        << "from unknown the state changes silently";
    rig.system.AdvanceTime(5000);
    EXPECT_EQ(Probes(rig), 2u);
    rig.system.AdvanceTime(15000);
    EXPECT_EQ(Probes(rig), 5u);
}

TEST(SchedulerProbeTest, NoProbeWhileOperationsReportOrARetryingOneWaits)
{
    SchedulerRig rig;
    rig.store->Storage().Put(Bucket, "k", MemRange("v", 1));
    rig.Start();
    for (int second = 0; second < 20; ++second)
    {
        rig.system.AdvanceTime(1000);
        rig.Call(&ObjectStore::HeadObject, Bucket, std::string("k"));
    }
    EXPECT_EQ(Probes(rig), 0u) << "a succeeding operation every second keeps the probe away";

    // A read retrying a failing store waits far longer than the interval without a probe.
    rig.SetSetting("RetryTimeout", "120");
    rig.store->Control().FailNextCalls(StandInOperation::GetObject,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(true));
    Read read(rig, "k", ObjectStoreRetryStrategy::Retry);
    // 100 s spans twenty probe intervals but stays under the 120 s retry budget, so the read must
    // still be pending.
    rig.system.AdvanceTime(100000);
    EXPECT_FALSE(read.Ready());
    EXPECT_GT(rig.store->Control().Calls(StandInOperation::GetObject), 10u);
    EXPECT_EQ(Probes(rig), 0u);

    // Operations without retries do not hold it back.
    rig.store->Control().ClearFaults();
    rig.system.AdvanceTime(30000);
    ASSERT_TRUE(read.Ready());
    EXPECT_EQ(read.result.get().GetSize(), 1u);
    const std::uint64_t before = Probes(rig);
    for (int second = 0; second < 10; ++second)
    {
        rig.system.AdvanceTime(1000);
        Read failing(rig, "missing", ObjectStoreRetryStrategy::None);
        rig.system.RunUntilIdle();
        EXPECT_THROW(failing.result.get(), ObjectNotFoundException);
    }
    EXPECT_GE(Probes(rig), before + 1);
}

TEST(SchedulerProbeTest, AnAnswerThatTheBucketIsMissingCountsAsSuccess)
{
    SchedulerRig rig;
    SchedulerOptions options;
    options.bucketName = "no-such-bucket";
    rig.Start(std::move(options));
    // A failure is reported first so that the state is no longer unknown: leaving unknown is
    // silent, and the notice checked below would not be written.
    rig.Run([](SchedulerUnderTest& scheduler) {
        scheduler.SetConnectionState(OperationOutcome::Failed, scheduler.configGeneration);
    });
    LogCapture capture;
    rig.system.AdvanceTime(5000);
    EXPECT_EQ(Probes(rig), 1u);
    EXPECT_EQ(StateOf(rig), State::Established);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Connection to ObjectStore established."));
}

TEST(SchedulerProbeTest, AProbeFailingPastTheBudgetLosesTheStoreAndALaterOneBringsItBack)
{
    SchedulerRig rig;
    rig.SetSetting("RetryTimeout", "2");
    rig.Start();
    rig.store->Control().FailNextCalls(StandInOperation::BucketOperation,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(true));
    LogCapture capture;
    // The probe starts at 5000 ms and may retry for 2 s, so its budget ends near 7000: at 5000 the
    // store is not yet lost, at 7500 it is.
    rig.system.AdvanceTime(5000);
    EXPECT_GE(Probes(rig), 1u);
    EXPECT_NE(StateOf(rig), State::Lost) << "still retrying within the budget";
    rig.system.AdvanceTime(2500);
    EXPECT_EQ(StateOf(rig), State::Lost);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Connection to ObjectStore lost."));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Ping opID ")) << "retries named after the probe";
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "Operation Ping raised"))
        << "a probe writes no error line";

    rig.store->Control().ClearFaults();
    rig.system.AdvanceTime(5000);
    EXPECT_EQ(StateOf(rig), State::Established);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Connection to ObjectStore established."));
}

TEST(SchedulerProbeTest, ALostStoreIsBackWithinASecondOfItsFirstAnswerHoweverLongItWasAway)
{
    SchedulerRig rig;
    rig.SetSetting("RetryTimeout", "2");
    rig.Start();
    rig.store->Control().FailNextCalls(StandInOperation::BucketOperation,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(true));
    rig.system.AdvanceTime(7500);
    ASSERT_EQ(StateOf(rig), State::Lost);
    // Long enough away for any retry delay to have grown to its cap.
    const std::uint64_t before = Probes(rig);
    // At one attempt a second, 60 s gives about 60 probes. The bounds of 50 and 61 leave room for
    // timing at the edges, yet rule out both a grown retry delay and the 5 s pace, which would
    // give about 12.
    rig.system.AdvanceTime(60000);
    EXPECT_EQ(StateOf(rig), State::Lost);
    EXPECT_GE(Probes(rig), before + 50) << "one attempt a second while lost";
    EXPECT_LE(Probes(rig), before + 61);

    rig.store->Control().ClearFaults();
    rig.system.AdvanceTime(1000);
    EXPECT_EQ(StateOf(rig), State::Established);
    // Back at the quiet store's pace.
    const std::uint64_t established = Probes(rig);
    rig.system.AdvanceTime(10000);
    EXPECT_LE(Probes(rig), established + 2);
}

TEST(SchedulerProbeTest, AnInternalErrorIsLoggedAndGoesNoFurther)
{
    SchedulerRig rig;
    rig.Start();
    // This fault throws an internal error instead of a store error. The count of exactly 1 after
    // the first interval shows that it is not retried.
    rig.store->Control().FailNextCalls(
        StandInOperation::BucketOperation, StandInObjectStoreControl::Forever,
        [] { THROW_EXCEPTION(InternalErrorException("probe misuse")); });
    LogCapture capture;
    rig.system.AdvanceTime(5000);
    EXPECT_EQ(Probes(rig), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "InternalErrorException: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "probe misuse"));

    // The cycle goes on, at a lost store's pace (the failed probe lost it), and Connect, which
    // probes at once, returns normally.
    ASSERT_EQ(StateOf(rig), State::Lost);
    // Five seconds at one probe a second add five to the first, which gives 6. The seventh comes
    // from Connect, with no time advanced.
    rig.system.AdvanceTime(5000);
    EXPECT_EQ(Probes(rig), 6u);
    rig.Call(&ObjectStoreSchedulerBase::Disconnect);
    EXPECT_NO_THROW(rig.Call(&ObjectStoreSchedulerBase::Connect));
    EXPECT_EQ(Probes(rig), 7u);
}

TEST(SchedulerProbeTest, TheStoreIsLostAndBack)
{
    SchedulerRig rig;
    rig.SetSetting("RetryTimeout", "1");
    rig.Start();
    rig.store->Storage().Put(Bucket, "k", MemRange("v", 1));
    // A maximum of one request keeps the second and third read queued in the scheduler while the
    // first occupies the store.
    rig.Call(&ObjectStoreSchedulerBase::SetGetLimiterConfig,
             ObjectStoreSchedulerConfig{1, std::nullopt, std::nullopt});

    // One read held at the store, two queued behind it; then the store starts failing.
    rig.store->Control().Hold(StandInOperation::GetObject);
    Read held(rig, "k", ObjectStoreRetryStrategy::None);
    Read first(rig, "k", ObjectStoreRetryStrategy::None);
    Read second(rig, "k", ObjectStoreRetryStrategy::None);
    rig.system.RunUntilIdle();
    ASSERT_EQ(rig.store->Control().HeldCalls(), 1u);
    // The fault covers bucket operations and not reads, so it is the probe that loses the store.
    // It starts at 5000 ms with a 1 s budget, which is over before the 7000 ms advanced below.
    rig.store->Control().FailNextCalls(StandInOperation::BucketOperation,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(true));

    LogCapture capture;
    rig.system.AdvanceTime(7000);
    ASSERT_EQ(StateOf(rig), State::Lost);
    // Losing the store fails the queued reads although they never reached it. The held read is
    // already at the store and stays pending.
    for (Read* queued : {&first, &second})
    {
        ASSERT_TRUE(queued->Ready());
        EXPECT_EQ(ThrownMessage<ObjectStoreInaccessibleException>([&] { queued->result.get(); }),
                  "Object store is not accessible.");
    }
    EXPECT_FALSE(held.Ready());

    // Refused at once, before the store sees them.
    const std::uint64_t reads = rig.store->Control().Calls(StandInOperation::GetObject);
    // Even with the Retry strategy a request is refused without waiting while the store is lost.
    // The unchanged GetObject count and the PutObject count of 0 below show that the store was not
    // called.
    Read refused(rig, "k", ObjectStoreRetryStrategy::Retry);
    rig.system.RunUntilIdle();
    ASSERT_TRUE(refused.Ready());
    EXPECT_THROW(refused.result.get(), ObjectStoreInaccessibleException);
    EXPECT_THROW(rig.Call(&ObjectStore::PutObject, Bucket, std::string("p"), MemRange("w", 1),
                          ObjectStoreRetryStrategy::Retry),
                 ObjectStoreInaccessibleException);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::GetObject), reads);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::PutObject), 0u);

    // The store answers again: the next probe brings the state back.
    rig.store->Control().ClearFaults();
    rig.system.AdvanceTime(5000);
    EXPECT_EQ(StateOf(rig), State::Established);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Connection to ObjectStore established."));
    EXPECT_FALSE(held.Ready()) << "the probe, not the held read, brought it back";

    // The held read outlived both state changes and still completes with its byte. Releasing it
    // also frees the single read slot, which the read of "p" below needs.
    rig.store->ReleaseHeld(StandInOperation::Any);
    rig.system.RunUntilIdle();
    EXPECT_EQ(held.result.get().GetSize(), 1u);
    rig.Call(&ObjectStore::PutObject, Bucket, std::string("p"), MemRange("w", 1),
             ObjectStoreRetryStrategy::Retry);
    Read after(rig, "p", ObjectStoreRetryStrategy::Retry);
    rig.system.RunUntilIdle();
    ASSERT_TRUE(after.Ready());
    const MemRange placed = after.result.get();
    EXPECT_EQ(std::string(placed.GetBegin(), placed.GetSize()), "w");
}

} // namespace SchedulerProbeTestLocal
