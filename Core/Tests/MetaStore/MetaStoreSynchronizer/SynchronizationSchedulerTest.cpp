#include "MetaStore/MetaStoreSynchronizer/SynchronizationScheduler.h"

#include "Actors/ActorEvent.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/MetaStoreSynchronizer/ClientTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

namespace {

// What the test does to the host besides the scheduler's own calls.
class SchedulerDriver
{
public:
    virtual ~SchedulerDriver() = default;
    virtual void SetSchedulingEnabled(bool enabled) = 0;
    // Lets a parked pass finish.
    virtual void ReleasePass() = 0;
};

// The passes the scheduler runs: records their virtual start times, parks while told to, fails
// while told to.
class RecordingTarget : public ClientSynchronizerControl
{
public:
    explicit RecordingTarget(TestActorSystem& system)
        : system(system)
    {}

    void Synchronize() override
    {
        starts.push_back(system.Now());
        if (park)
        {
            release = std::make_unique<ActorEvent>();
            release->Await();
        }
        if (failures > 0)
        {
            --failures;
            THROW_EXCEPTION(IoException("pass failed"));
        }
    }
    void StopSynchronization() override { ++stops; }
    SynchronizerControl::SyncStatus GetSyncStatus() const override { return {false, 42}; }

    TestActorSystem& system;
    std::vector<std::int64_t> starts;
    bool park = false;
    int failures = 0;
    int stops = 0;
    std::unique_ptr<ActorEvent> release;
};

class SchedulerHost
    : public CallableActor<SynchronizerControl, SyncSchedulerInternal, SchedulerDriver>
{
public:
    SchedulerHost(RecordingTarget& target, std::shared_ptr<Settings> parameters)
        : target(target)
        , parameters(std::move(parameters))
    {}

    void OnStart() override
    {
        scheduler =
            std::make_unique<SynchronizationScheduler>(Logger("Scheduler"), target, parameters);
    }

    void Synchronize() override { scheduler->Synchronize(); }
    void SuspendSync() override { scheduler->SuspendSync(); }
    void ResumeSync() override { scheduler->ResumeSync(); }
    SyncStatus GetSyncStatus() const override { return scheduler->GetSyncStatus(); }
    void SynchronizeAndReschedule() override { scheduler->SynchronizeAndReschedule(); }
    void SetSchedulingEnabled(bool enabled) override { scheduler->SetSchedulingEnabled(enabled); }
    void ReleasePass() override { target.release->Set(); }

private:
    RecordingTarget& target;
    std::shared_ptr<Settings> parameters;
    std::unique_ptr<SynchronizationScheduler> scheduler;
};

class SynchronizationSchedulerTest : public ::testing::Test
{
protected:
    void Start(std::shared_ptr<Settings> parameters = nullptr)
    {
        host = system.CreateActorOf(system.GetDefaultDispatcher(), "Scheduler", [this, parameters] {
            return std::make_unique<SchedulerHost>(target, parameters);
        });
        system.RunUntilIdle();
    }

    ~SynchronizationSchedulerTest() override
    {
        if (host)
        {
            system.StopActor(host, 10);
        }
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, host, method, std::forward<Args>(args)...);
    }

    TestActorSystem system;
    RecordingTarget target{system};
    ActorRef host;
};

} // namespace

TEST_F(SynchronizationSchedulerTest, StartsOffAndRefusesManualPasses)
{
    Start();
    try
    {
        Call(&SynchronizerControl::Synchronize);
        ADD_FAILURE();
    }
    catch (const InvalidStateException& error)
    {
        EXPECT_NE(
            std::string(error.what()).find("Metadata synchronization is currently turned off"),
            std::string::npos);
    }
    EXPECT_TRUE(target.starts.empty());
    EXPECT_EQ(Call(&SynchronizerControl::GetSyncStatus).progress, 42);
}

TEST_F(SynchronizationSchedulerTest, KeepsOnePendingPassEveryInterval)
{
    Start();
    Call(&SynchronizerControl::ResumeSync);
    // Nothing is planned before the connection is up.
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
    Call(&SchedulerDriver::SetSchedulingEnabled, true);
    Call(&SchedulerDriver::SetSchedulingEnabled, true);
    Call(&SynchronizerControl::SuspendSync);
    Call(&SynchronizerControl::ResumeSync);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
    system.AdvanceTime(999);
    EXPECT_TRUE(target.starts.empty());
    system.AdvanceTime(2001);
    EXPECT_EQ(target.starts, (std::vector<std::int64_t>{1000, 2000, 3000}));
    EXPECT_EQ(system.PendingDelayedCount(), 1u);

    // A manual pass does not add a pending one; a lost connection ends the chain after the
    // pending pass.
    Call(&SynchronizerControl::Synchronize);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
    Call(&SchedulerDriver::SetSchedulingEnabled, false);
    system.AdvanceTime(5000);
    EXPECT_EQ(target.starts.size(), 5u);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

TEST_F(SynchronizationSchedulerTest, TakesTheIntervalFromTheParameters)
{
    auto parameters = std::make_shared<SyncTest::MapSettings>();
    parameters->values["syncInterval"] = std::uint64_t{250};
    Start(parameters);
    Call(&SynchronizerControl::ResumeSync);
    Call(&SchedulerDriver::SetSchedulingEnabled, true);
    system.AdvanceTime(500);
    EXPECT_EQ(target.starts, (std::vector<std::int64_t>{250, 500}));
}

TEST_F(SynchronizationSchedulerTest, SuspendWaitsForTheRunningScheduledPass)
{
    Start();
    Call(&SynchronizerControl::ResumeSync);
    Call(&SchedulerDriver::SetSchedulingEnabled, true);
    target.park = true;
    system.AdvanceTime(1000);
    ASSERT_EQ(target.starts.size(), 1u);

    auto suspend = ActorsTest::SendCall(0, host, &SynchronizerControl::SuspendSync);
    system.RunUntilIdle();
    EXPECT_EQ(suspend.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(target.stops, 1);
    // A manual pass queues behind the running one and is refused once it gets its turn.
    auto manual = ActorsTest::SendCall(0, host, &SynchronizerControl::Synchronize);
    system.RunUntilIdle();
    EXPECT_EQ(manual.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    Call(&SchedulerDriver::ReleasePass);
    ASSERT_EQ(suspend.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    suspend.get();
    EXPECT_THROW(manual.get(), InvalidStateException);
    system.AdvanceTime(5000);
    EXPECT_EQ(target.starts.size(), 1u);
}

TEST_F(SynchronizationSchedulerTest, AFailedPassIsRescheduledAndAManualOneFails)
{
    Start();
    Call(&SynchronizerControl::ResumeSync);
    Call(&SchedulerDriver::SetSchedulingEnabled, true);
    target.failures = 1;
    system.AdvanceTime(2000);
    EXPECT_EQ(target.starts, (std::vector<std::int64_t>{1000, 2000}));
    target.failures = 1;
    EXPECT_THROW(Call(&SynchronizerControl::Synchronize), IoException);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
}
