/*
 * Runs KeyStoreSynchronizer between two scripted key stores, one local and one acting as the hub,
 * on an actor system whose clock the tests move by hand. A test scripts the stores and settings,
 * starts the synchronizer, then triggers runs by calls or by advancing time. A run pulls hub
 * batches into the local store and afterwards pushes local batches to the hub; a GC time reported
 * by the hub can start a full sync within the pull. Results are read from the stores' recorded
 * calls, the observers' counts, the performance counters and the log.
 */
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Common/Utils/ProcessTermination.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/ConflictException.h"
#include "ScriptedKeyStores.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SynchronizerTest {
namespace {
using ActorsTest::Call;
using ActorsTest::SendCall;
using V3::KeyStoreSynchronizer;

// This node's id. Entries under 7 in the version vectors below are its own updates, and entries
// under 3 are another node's.
constexpr std::uint32_t Own = 7;

template <typename T>
bool IsReady(const std::future<T>& future)
{
    // Polls without waiting. The test thread itself advances the virtual clock, so blocking on an
    // unfinished future here would never end.
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The raw pointers refer to objects owned by their actors and are good until those are stopped.
// Both stores exist before a test body begins, but the synchronizer is started by the test, after
// its scripting.
class KeyStoreSynchronizerTest : public ::testing::Test
{
protected:
    KeyStoreSynchronizerTest()
    {
        localRef = Make("GlobalKeystore", local);
        hubRef = Make("HubKeystore", hub);
        configuration = new Poco::Util::MapConfiguration();
    }

    ~KeyStoreSynchronizerTest() override
    {
        // The synchronizer is stopped first, because its stop deregisters it from the local store
        // and the session, which must still answer. References a test never set, or has reset, are
        // skipped.
        for (ActorRef* actor : {&synchronizer, &hubRef, &localRef, &sessionRef})
        {
            if (*actor)
            {
                system.StopActor(*actor, 10);
            }
        }
    }

    template <typename T>
    ActorRef Make(const std::string& name, T*& raw)
    {
        // The factory writes through a reference to the caller's pointer, which may be a local
        // variable as in AddObserver. RunUntilIdle makes it run before Make returns.
        ActorRef made = system.CreateActorOf(system.GetDefaultDispatcher(), name, [&raw] {
            auto actor = std::make_unique<T>();
            raw = actor.get();
            return actor;
        });
        system.RunUntilIdle();
        return made;
    }

    // Settings, a session and a stored full-sync limit take effect only if they are in place
    // before this call. RunUntilIdle completes the start, including its registrations.
    void StartSynchronizer()
    {
        const V3::ConfigurationAccessor accessor =
            V3::MakeProcessConfigurationAccessor(configuration.get());
        synchronizer = system.CreateActorOf(
            system.GetDefaultDispatcher(), "KeyStoreSynchronizer", [this, accessor] {
                return std::make_unique<KeyStoreSynchronizer>(
                    localRef, hubRef, NodeId(Own), accessor, std::vector<std::uint8_t>{1, 6, 7},
                    std::vector<Tuple>{});
            });
        system.RunUntilIdle();
    }

    // Needs a started synchronizer, since the observer is registered by a call to it. The name
    // uses the count before the insertion, so the first is "Observer0".
    CountingObserver* AddObserver()
    {
        CountingObserver* observer = nullptr;
        observers.push_back(Make("Observer" + std::to_string(observers.size()), observer));
        Call(system, synchronizer, &StaleMetadata::RegisterStaleMetaObserver, observers.back());
        return observer;
    }

    // Waits for one whole run, pull and push, and rethrows the exception that ended it.
    void Sync() { Call(system, synchronizer, &SynchronizerControl::Synchronize); }

    V3::SynchronizerPerformanceParams Performance()
    {
        return Call(system, synchronizer, &V3::SynchronizerPerformance::GetPerformance);
    }

    TestActorSystem system;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration;
    ScriptedKeyStore* local = nullptr;
    ScriptedKeyStore* hub = nullptr;
    // Stays null unless a test creates the session.
    RecordingSession* session = nullptr;
    ActorRef localRef;
    ActorRef hubRef;
    ActorRef sessionRef;
    ActorRef synchronizer;
    std::vector<ActorRef> observers;
};

TEST_F(KeyStoreSynchronizerTest, NothingToPullEndsAfterOneFetchAndOnlyTheFirstPullClearsObservers)
{
    // Equal sync times on both sides leave nothing to move in either direction.
    hub->syncTime = {{3, 5}};
    local->syncTime = {{3, 5}};
    StartSynchronizer();
    CountingObserver* observer = AddObserver();
    LogCapture capture;
    Sync();
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "No more incremental updates"));
    EXPECT_EQ(local->CountCalls("ApplyUpdates"), 0u);
    // The push found nothing: one local fetch, no hub call but its sync time.
    EXPECT_EQ(local->CountCalls("FetchUpdates"), 1u);
    EXPECT_EQ(hub->CountCalls("ApplyUpdates"), 0u);
    EXPECT_EQ(hub->CountCalls("GetSyncTime"), 1u);
    const V3::SynchronizerPerformanceParams performance = Performance();
    EXPECT_EQ(performance.remoteFetchUpdates, 1u);
    EXPECT_EQ(performance.localFetchUpdates, 1u);
    EXPECT_EQ(performance.localApplyUpdates, 0u);
    EXPECT_EQ(observer->cleared, 1);

    // The second run also completes a pull, but observers were already told that the metadata is
    // up to date.
    Sync();
    EXPECT_EQ(observer->cleared, 1);
    EXPECT_EQ(observer->detected, 0);
}

TEST_F(KeyStoreSynchronizerTest, ARunPullsTheHubsBatchesInTurnAndThenPushesTheLocalOnes)
{
    // The hub lacks this node's 7:4 and 7:5, and the local store lacks node 3's updates, so both
    // directions have work.
    hub->syncTime = {{3, 4}, {Own, 3}};
    hub->batches = {{{LiveRecord("a", {3, 1}), LiveRecord("b", {3, 2})}, {{3, 2}, {Own, 3}}},
                    {{LiveRecord("c", {3, 4})}, {{3, 4}, {Own, 3}}}};
    local->syncTime = {{Own, 5}};
    local->batches = {{{LiveRecord("mine", {Own, 5})}, {{3, 4}, {Own, 5}}}};
    StartSynchronizer();
    Sync();

    using Bounds = std::pair<VersionVector, VersionVector>;
    const VersionVector hubEnd{{3, 4}, {Own, 3}};
    // Each entry pairs the end of the batch with the hub's sync time. The first batch ends at 3:2
    // while the hub is at 3:4; with the second the two are equal.
    EXPECT_EQ(local->applied,
              (std::vector<Bounds>{{{{3, 2}, {Own, 3}}, hubEnd}, {hubEnd, hubEnd}}));
    EXPECT_EQ(local->appliedCounts, (std::vector<std::size_t>{2, 1}));
    // The pull starts at the local sync time {7:5} and has no upper bound.
    EXPECT_EQ(hub->fetchRequests.front(), (Bounds{{{Own, 5}}, {}}));
    // The push asks the local store from the hub's sync time on.
    EXPECT_EQ(local->fetchRequests.front(), (Bounds{hubEnd, {}}));
    EXPECT_EQ(hub->applied, (std::vector<Bounds>{{{{3, 4}, {Own, 5}}, {{3, 4}, {Own, 5}}}}));
    for (const std::string& call : hub->calls)
    {
        // The recorded call names end in the priority used: -5 towards the hub, 0 towards the
        // local store. Required metadata is fetched from the hub at 5 instead.
        EXPECT_TRUE(call.ends_with("@-5")) << call;
    }
    EXPECT_EQ(local->CountCalls("ApplyUpdates@0"), 2u);
    EXPECT_EQ(local->CountCalls("FetchUpdates@0"), 1u);
    for (const std::uint64_t size : hub->fetchSizes)
    {
        EXPECT_EQ(size, KeyStoreSynchronizer::DefaultMaxFetchSize);
    }

    const V3::SynchronizerPerformanceParams performance = Performance();
    EXPECT_EQ(performance.remoteFetchUpdates, 2u);
    // Keys are counted apart from batches: two fetches brought 2 + 1 = 3 keys.
    EXPECT_EQ(performance.remoteFetchedKeys, 3u);
    EXPECT_EQ(performance.localApplyUpdates, 2u);
    EXPECT_EQ(performance.localAppliedKeys, 3u);
    EXPECT_EQ(performance.localFetchedKeys, 1u);
    EXPECT_EQ(performance.remoteApplyUpdates, 1u);
    EXPECT_EQ(performance.remoteAppliedKeys, 1u);

    // The second batch brought the local count from the window's base to the hub's: the first
    // window of a cycle ends at 80.
    EXPECT_EQ(Call(system, synchronizer, &SynchronizerControl::GetSyncStatus).progress, 80);
    Call(system, synchronizer, &V3::Synchronizer::ResetSyncProgress);
    EXPECT_EQ(Call(system, synchronizer, &SynchronizerControl::GetSyncStatus).progress, 0);
}

TEST_F(KeyStoreSynchronizerTest, ABatchTheLocalStoreRefusesEndsTheRunAndIsFetchedAgainByTheNext)
{
    hub->syncTime = {{3, 4}};
    hub->batches = {{{LiveRecord("a", {3, 2})}, {{3, 2}}}, {{LiveRecord("b", {3, 4})}, {{3, 4}}}};
    // The scripted failure hits one apply only, as the second run below gets both batches through.
    local->applyFailure =
        std::make_exception_ptr(ConflictException("Conflict resolution rejected!"));
    StartSynchronizer();
    LogCapture capture;
    EXPECT_THROW(Sync(), ConflictException);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Synchronization failed: Conflict resolution rejected!"));
    // No later batch moved the local sync time past the refused one.
    EXPECT_EQ(local->applied.size(), 1u);
    EXPECT_TRUE(local->syncTime.IsEmpty());
    EXPECT_EQ(hub->CountCalls("ApplyUpdates"), 0u);
    // A refused apply does not count as an applied update.
    EXPECT_EQ(Performance().localApplyUpdates, 0u);

    Sync();
    // One refused attempt from the first run plus two batches from the second. The batch ending at
    // 3:2 is delivered again because the local sync time never passed it.
    ASSERT_EQ(local->applied.size(), 3u);
    EXPECT_EQ(local->applied[1].first, (VersionVector{{3, 2}}));
    EXPECT_EQ(local->applied[2].first, (VersionVector{{3, 4}}));
    EXPECT_EQ(local->syncTime, (VersionVector{{3, 4}}));
}

TEST_F(KeyStoreSynchronizerTest, ConfiguredAndDebugFetchSizes)
{
    // One setting bounds the fetches of both directions, as the two checks after the run show.
    configuration->setString(KeyStoreSynchronizer::MaxFetchSizeKey, "4096");
    hub->syncTime = {{3, 2}};
    hub->batches = {{{LiveRecord("a", {3, 2})}, {{3, 2}}}};
    local->syncTime = {{Own, 2}};
    local->batches = {{{LiveRecord("mine", {Own, 2})}, {{3, 2}, {Own, 2}}}};
    StartSynchronizer();
    Sync();
    EXPECT_EQ(hub->fetchSizes, std::vector<std::uint64_t>{4096});
    EXPECT_EQ(local->fetchSizes, std::vector<std::uint64_t>{4096});

    DebugPointManager::Enable();
    // With this condition set, the fetch size drops to 1 in both directions, overriding the
    // configured 4096.
    DebugPointManager::Instance().SetCondition("SyncOneTransactionAtATime");
    hub->syncTime = {{3, 3}};
    hub->batches.push_back({{LiveRecord("b", {3, 3})}, {{3, 3}}});
    Sync();
    // The manager is shared by the whole process, so a condition left set would shrink the fetches
    // of later tests.
    DebugPointManager::Instance().ResetCondition("SyncOneTransactionAtATime");
    EXPECT_EQ(hub->fetchSizes, (std::vector<std::uint64_t>{4096, 1}));
    // Without this the loop, which skips the first run's entry, could pass without checking
    // anything.
    ASSERT_GT(local->fetchSizes.size(), 1u);
    for (std::size_t i = 1; i < local->fetchSizes.size(); ++i)
    {
        EXPECT_EQ(local->fetchSizes[i], 1u);
    }
}

TEST_F(KeyStoreSynchronizerTest, SettingsThatAreNotUnsignedNumbersAreRefusedByName)
{
    // A sign or a unit suffix is refused instead of being read as far as the digits go.
    for (const char* bad : {"-1", "12MB", ""})
    {
        SCOPED_TRACE(bad);
        configuration->setString(KeyStoreSynchronizer::SyncIntervalKey, bad);
        const V3::ConfigurationAccessor accessor =
            V3::MakeProcessConfigurationAccessor(configuration.get());
        // The constructor reads the settings itself, so the refusal shows without creating an
        // actor.
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                      KeyStoreSynchronizer(localRef, hubRef, NodeId(Own), accessor, {}, {});
                  }),
                  std::string("Not an unsigned number: setting "
                              "\"keyStoreSynchronizer.syncInterval\" = \"") +
                      bad + "\"");
    }
    // In milliseconds this is 9223372036854776000, just above the largest signed 64-bit value,
    // 9223372036854775807. One second less would still fit.
    configuration->setString(KeyStoreSynchronizer::SyncIntervalKey, "9223372036854776");
    const V3::ConfigurationAccessor accessor =
        V3::MakeProcessConfigurationAccessor(configuration.get());
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { KeyStoreSynchronizer(localRef, hubRef, NodeId(Own), accessor, {}, {}); }),
              "Sync interval too large: setting \"keyStoreSynchronizer.syncInterval\" = "
              "9223372036854776 seconds");
    // Without a configuration both defaults hold.
    EXPECT_EQ(V3::ReadUnsignedSetting(V3::MakeProcessConfigurationAccessor(nullptr),
                                      KeyStoreSynchronizer::MaxFetchSizeKey, 2097152),
              2097152u);
}

TEST_F(KeyStoreSynchronizerTest, PeriodicRunsFollowStartSyncingAllKeyspacesAndTheHeartbeat)
{
    StartSynchronizer();
    // A heartbeat alone plans nothing while periodic syncing has not been enabled.
    Call(system, synchronizer, &HeartbeatObserver::OnHeartbeatChanged, true);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);

    Call(system, synchronizer, &V3::Synchronizer::StartSyncingAllKeyspaces);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
    {
        LogCapture capture;
        // The repeated call only warns. A second pending run here would mean two chains of
        // periodic runs side by side.
        Call(system, synchronizer, &V3::Synchronizer::StartSyncingAllKeyspaces);
        EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                     "Calling StartSyncingAllKeyspaces() when "
                                     "all keyspaces syncing is already enabled"));
        EXPECT_EQ(system.PendingDelayedCount(), 1u);
    }

    // A lost heartbeat keeps the pending run and plans no further one.
    Call(system, synchronizer, &HeartbeatObserver::OnHeartbeatChanged, false);
    system.AdvanceTime(1000);
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 1u);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);

    // The returning heartbeat plans a run a full interval ahead: nothing is fetched after 999 ms,
    // and the fetch comes at 1000.
    Call(system, synchronizer, &HeartbeatObserver::OnHeartbeatChanged, true);
    system.AdvanceTime(999);
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 1u);
    system.AdvanceTime(1);
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 2u);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
}

TEST_F(KeyStoreSynchronizerTest, AFailedPeriodicRunIsLoggedAndTheNextIsStillPlanned)
{
    // Unlike the scripted apply failure, this one is left in place until the test clears it.
    hub->fetchFailure = std::make_exception_ptr(std::runtime_error("hub unreachable"));
    StartSynchronizer();
    Call(system, synchronizer, &V3::Synchronizer::StartSyncingAllKeyspaces);
    LogCapture capture;
    // No exception reaches the test here: a periodic run has no caller to report to, so its
    // failure goes to the log and the chain goes on.
    system.AdvanceTime(1000);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Synchronization failed: hub unreachable"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "*** "));
    EXPECT_EQ(system.PendingDelayedCount(), 1u);

    hub->fetchFailure = nullptr;
    // Registered after the failed run, so its count of one can only come from the run that
    // follows.
    CountingObserver* observer = AddObserver();
    system.AdvanceTime(1000);
    // The failed run was no completed pull: the first one is this one.
    EXPECT_EQ(observer->cleared, 1);
}

TEST_F(KeyStoreSynchronizerTest, AZeroSyncIntervalPlansTheNextRunWithoutDelay)
{
    configuration->setString(KeyStoreSynchronizer::SyncIntervalKey, "0");
    StartSynchronizer();
    int fetches = 0;
    // Runs inside each hub fetch. The message is sent without waiting, because the synchronizer is
    // still busy with the run this fetch belongs to; the lost heartbeat then keeps it from
    // planning a fourth.
    hub->onFetch = [&] {
        if (++fetches == 3)
        {
            // Ends the chain, which would otherwise run for ever at this virtual moment.
            CallActorNoWait(0, synchronizer, &HeartbeatObserver::OnHeartbeatChanged, false);
        }
    };
    Call(system, synchronizer, &V3::Synchronizer::StartSyncingAllKeyspaces);
    // Advancing by zero runs whatever is due at the current moment, which with a zero interval
    // includes each newly planned run.
    system.AdvanceTime(0);
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(system.Now(), 0);
}

TEST_F(KeyStoreSynchronizerTest, ResumeBeforeStartSyncingAllKeyspacesRunsOnePassAndPlansNone)
{
    StartSynchronizer();
    // Resuming runs a pass at once. It continues a periodic chain only if StartSyncingAllKeyspaces
    // was called before, which is not so here.
    Call(system, synchronizer, &SynchronizerControl::ResumeSync);
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 1u);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

TEST_F(KeyStoreSynchronizerTest, WhileSuspendedRunsAreRefusedAndThePeriodicChainStops)
{
    StartSynchronizer();
    Call(system, synchronizer, &V3::Synchronizer::StartSyncingAllKeyspaces);
    LogCapture capture;
    Call(system, synchronizer, &SynchronizerControl::SuspendSync);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Suspending sync..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Sync suspended."));
    // A direct run is refused with an exception, while the periodic run below meets the same state
    // and ends without one.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { Sync(); }),
              "Metadata synchronization is currently turned off");

    // The run already planned fails quietly and plans nothing.
    system.AdvanceTime(1000);
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 0u);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);

    Call(system, synchronizer, &SynchronizerControl::ResumeSync);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Sync resumed."));
    // The resume makes up for the stopped chain: it runs a pass immediately and plans the next.
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 1u);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
}

TEST_F(KeyStoreSynchronizerTest, SuspendWaitsForTheRunningPassWhichStopsAtItsNextCheck)
{
    hub->syncTime = {{3, 2}};
    hub->batches = {{{LiveRecord("a", {3, 2})}, {{3, 2}}}};
    // The delay keeps the fetch open in virtual time, so the suspend request arrives in the middle
    // of the pass.
    hub->fetchDelayMs = 1000;
    StartSynchronizer();
    CountingObserver* observer = AddObserver();
    // SendCall hands back a future instead of blocking, which lets the run and the suspend overlap
    // on the single test thread.
    auto run = SendCall(0, synchronizer, &SynchronizerControl::Synchronize);
    system.RunUntilIdle();
    auto suspend = SendCall(0, synchronizer, &SynchronizerControl::SuspendSync);
    system.RunUntilIdle();
    EXPECT_FALSE(IsReady(suspend));
    system.AdvanceTime(1000);
    ASSERT_TRUE(IsReady(run));
    ASSERT_TRUE(IsReady(suspend));
    // Taking the result would rethrow a failure, so this also shows that the interrupted pass ends
    // normally.
    run.get();
    suspend.get();
    // The pull left before applying, notifying nobody, and no push followed.
    EXPECT_EQ(local->CountCalls("ApplyUpdates"), 0u);
    EXPECT_EQ(local->CountCalls("FetchUpdates"), 0u);
    EXPECT_EQ(observer->cleared, 0);
}

TEST_F(KeyStoreSynchronizerTest, ObserverIdsStartAtOneAndUnknownIdsAreRefused)
{
    StartSynchronizer();
    CountingObserver* first = nullptr;
    const ActorRef firstRef = Make("First", first);
    EXPECT_EQ(Call(system, synchronizer, &StaleMetadata::RegisterStaleMetaObserver, firstRef), 1u);
    // Ids belong to registrations, not to observers: the same actor registered twice gets two.
    EXPECT_EQ(Call(system, synchronizer, &StaleMetadata::RegisterStaleMetaObserver, firstRef), 2u);
    Call(system, synchronizer, &StaleMetadata::DeregisterStaleMetaObserver, 1u);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  Call(system, synchronizer, &StaleMetadata::DeregisterStaleMetaObserver, 1u);
              }),
              "Invalid registration id");
    // The freed id 1 is not handed out again. Reuse would let a late deregistration with an old id
    // remove someone else's entry.
    EXPECT_EQ(Call(system, synchronizer, &StaleMetadata::RegisterStaleMetaObserver, firstRef), 3u);
    // Not in the fixture's list of actors to stop, so the test stops it itself.
    system.StopActor(firstRef, 10);
}

TEST_F(KeyStoreSynchronizerTest, StartRegistersWithTheSessionAndTheLocalStoreAndStopUndoesBoth)
{
    // Created before the start because the synchronizer registers with the session while starting;
    // it is not passed to the constructor.
    sessionRef = Make("ServerSession", session);
    StartSynchronizer();
    ASSERT_EQ(session->observers.size(), 1u);
    EXPECT_EQ(local->strategies, (std::vector<std::uint32_t>{1, 2, 3}));
    // One filter per priority key space, in order, each taking that space's keys only.
    ASSERT_EQ(local->strategyFilters.size(), 3u);
    const std::vector<std::uint8_t> spaces{1, 6, 7};
    for (std::size_t i = 0; i < spaces.size(); ++i)
    {
        // Spaces 2 and 8 belong to no filter, so a filter that took a range of spaces instead of a
        // single one would be caught.
        for (const std::uint8_t space :
             {std::uint8_t(1), std::uint8_t(2), std::uint8_t(6), std::uint8_t(7), std::uint8_t(8)})
        {
            EXPECT_EQ(local->strategyFilters[i](MakeTuple(space, std::string("key"))),
                      space == spaces[i])
                << int(space);
        }
    }
    // Stopped by hand to inspect the stores afterwards; the reset keeps the fixture's destructor
    // from stopping it again.
    system.StopActor(synchronizer, 10);
    synchronizer.reset();
    EXPECT_TRUE(local->strategies.empty());
    EXPECT_TRUE(session->observers.empty());
}

// Sync times chosen so that a hub GC time of {3:12} forces a full sync: local 3:10 does not reach
// 3:12. The resulting limit is {3:10, 7:9}, with the own counter taken from the hub.
class FullSyncRunTest : public KeyStoreSynchronizerTest
{
protected:
    FullSyncRunTest()
    {
        local->syncTime = {{3, 10}, {Own, 4}};
        hub->syncTime = {{3, 20}, {Own, 9}};
    }
};

TEST_F(FullSyncRunTest, AHubCollectionPastTheLocalSyncTimeRunsAFullSyncWithinThePull)
{
    hub->gcTime = {{3, 12}};
    StartSynchronizer();
    CountingObserver* observer = AddObserver();
    Sync();
    // The local store keeps the full-sync limit in nodeVector. It was stored twice, once as the
    // limit at the start and once as empty at the end, so a restart would find nothing to resume.
    EXPECT_EQ(local->nodeVector, VersionVector());
    EXPECT_EQ(local->nodeVectorStores, 2u);
    ASSERT_EQ(local->fullSyncRequests.size(), 1u);
    EXPECT_EQ(local->fullSyncRequests[0].first, Version(3, 0));
    EXPECT_EQ(local->fullSyncRequests[0].second, (VersionVector{{3, 10}, {Own, 9}}));
    // The full-sync stream read from the limit's zero to the limit.
    using Bounds = std::pair<VersionVector, VersionVector>;
    EXPECT_NE(std::find(hub->fetchRequests.begin(), hub->fetchRequests.end(),
                        Bounds{{{3, 0}, {Own, 0}}, {{3, 10}, {Own, 9}}}),
              hub->fetchRequests.end());
    EXPECT_EQ(observer->detected, 1);
    // The first pull and the end of the full sync each clear.
    EXPECT_EQ(observer->cleared, 2);
    EXPECT_FALSE(Call(system, synchronizer, &V3::SynchronizerInternal::IsFullSyncModeActive));
    EXPECT_FALSE(Call(system, synchronizer, &SynchronizerControl::GetSyncStatus).fullSync);

    // The hub still reports the same GC time, which is no change, so no second full sync starts
    // and the observers hear nothing new.
    Sync();
    EXPECT_EQ(observer->detected, 1);
    EXPECT_EQ(observer->cleared, 2);
}

TEST_F(FullSyncRunTest, AFailingObserverDoesNotKeepTheOthersFromHearingOrStopThePull)
{
    hub->gcTime = {{3, 12}};
    StartSynchronizer();
    CountingObserver* failing = AddObserver();
    // Makes this observer fail when told of stale metadata. The failure must reach neither the
    // other observer nor the caller of Sync, which would otherwise throw.
    failing->failDetection = true;
    CountingObserver* other = AddObserver();
    Sync();
    EXPECT_EQ(failing->detected, 1);
    EXPECT_EQ(other->detected, 1);
    EXPECT_EQ(other->cleared, 2);
}

TEST_F(FullSyncRunTest, ARestartResumesTheStoredLimitAndIgnoresTheBatchReadBeforeTheGcTimeWasKnown)
{
    // A limit left by an earlier run. The start takes it up without writing it back, so the mode
    // is active before any contact with the hub.
    local->nodeVector = {{3, 10}};
    hub->gcTime = {{3, 12}};
    StartSynchronizer();
    EXPECT_TRUE(Call(system, synchronizer, &V3::SynchronizerInternal::IsFullSyncModeActive));
    EXPECT_EQ(local->nodeVectorStores, 0u);
    CountingObserver* observer = AddObserver();
    Call(system, synchronizer, &V3::Synchronizer::StartSyncingAllKeyspaces);
    // The mode was already active when syncing was enabled, so the observers are told at that
    // point and not by a later pull.
    EXPECT_EQ(observer->detected, 1);

    LogCapture capture;
    Sync();
    // The resumed run asks without knowing a GC time. The hub's {3:12} therefore counts as a
    // change: the run restarts with a fresh limit and the batch just read is dropped, exactly
    // once.
    EXPECT_EQ(capture.Count(LogLevel::Info, "Ignoring received full sync updates due to restarted "
                                            "progress (hub performed metadata GC)"),
              1u);
    // Only the batch of the restarted range was reconciled, against the fresh limit.
    ASSERT_EQ(local->fullSyncRequests.size(), 1u);
    EXPECT_EQ(local->fullSyncRequests[0].second, (VersionVector{{3, 10}, {Own, 9}}));
    EXPECT_FALSE(Call(system, synchronizer, &V3::SynchronizerInternal::IsFullSyncModeActive));
    // The pull began in full-sync mode: it clears, it does not detect again.
    EXPECT_EQ(observer->detected, 1);
    EXPECT_EQ(observer->cleared, 2);
}

TEST_F(KeyStoreSynchronizerTest, RequiredMetadataAppliesThePrioritySpacesThenTheOwnUpdates)
{
    hub->syncTime = {{3, 20}, {Own, 9}};
    hub->rangeRecords = {
        {MakeTuple(std::uint8_t(1), std::string("k")), MakeTuple(std::string("v"))}};
    hub->batches = {{{LiveRecord("mine", {Own, 9})}, {{Own, 9}}}};
    // The own counter is behind the hub's, 4 against 9, as after a loss of local data, so the node
    // must first get its own updates back.
    local->syncTime = {{3, 10}, {Own, 4}};
    StartSynchronizer();
    LogCapture capture;
    Call(system, synchronizer, &V3::Synchronizer::SynchronizeRequiredMetadata);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Fetching priority key spaces (1, 6, 7)..."));
    EXPECT_EQ(hub->CountCalls("FetchRanges@5"), 1u);
    EXPECT_EQ(local->CountCalls("ApplyRanges@0"), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Synchronizing our own updates (startTime == "
                                                    "{7:4}, endTime == {7:9})"));
    EXPECT_EQ(hub->CountCalls("FetchUpdates@5"), 1u);
    // Applied between the local sync time with the own entry from the fetch.
    using Bounds = std::pair<VersionVector, VersionVector>;
    // Only the own entry moves, from 4 to 9. Node 3 stays at 10 although the hub is at 20: its
    // updates were not fetched, and a higher entry would make the next pull skip them.
    EXPECT_EQ(local->applied, (std::vector<Bounds>{{{{3, 10}, {Own, 9}}, {{3, 10}, {Own, 9}}}}));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Synchronized our own updates up to {7:9}"));
    // No periodic runs yet.
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

TEST_F(KeyStoreSynchronizerTest, RequiredMetadataWithNothingToFetchLogsNothingOfOwnUpdates)
{
    // The own counters are equal at 4. The hub being ahead for node 3 does not matter here, since
    // that is left to the ordinary pull.
    hub->syncTime = {{3, 20}, {Own, 4}};
    local->syncTime = {{Own, 4}};
    StartSynchronizer();
    LogCapture capture;
    Call(system, synchronizer, &V3::Synchronizer::SynchronizeRequiredMetadata);
    EXPECT_EQ(local->CountCalls("ApplyRanges"), 0u);
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "Applying priority key spaces..."));
    EXPECT_EQ(hub->CountCalls("FetchUpdates"), 0u);
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "our own updates"));
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "our own updates"));
}

TEST_F(KeyStoreSynchronizerTest, ADirectRunWaitsForTheRequiredMetadata)
{
    // Holds the priority fetch open, so the direct run is requested while the required metadata is
    // still on its way.
    hub->rangesDelayMs = 1000;
    StartSynchronizer();
    auto required = SendCall(0, synchronizer, &V3::Synchronizer::SynchronizeRequiredMetadata);
    system.RunUntilIdle();
    auto run = SendCall(0, synchronizer, &SynchronizerControl::Synchronize);
    system.RunUntilIdle();
    // Only the priority fetch has reached the hub, so the direct run is waiting and has not
    // fetched anything.
    EXPECT_EQ(hub->calls, std::vector<std::string>{"FetchRanges@5"});
    system.AdvanceTime(1000);
    ASSERT_TRUE(IsReady(required));
    ASSERT_TRUE(IsReady(run));
    required.get();
    run.get();
    EXPECT_EQ(hub->calls.front(), "FetchRanges@5");
    // The waiting run goes ahead by itself once the required metadata is done, at the priority of
    // ordinary runs.
    EXPECT_EQ(hub->CountCalls("FetchUpdates@-5"), 1u);
}

TEST_F(KeyStoreSynchronizerTest, ARefusedOwnUpdatesBatchReachesTheHost)
{
    hub->syncTime = {{Own, 9}};
    hub->batches = {{{LiveRecord("mine", {Own, 9})}, {{Own, 9}}}};
    local->applyFailure =
        std::make_exception_ptr(ConflictException("Conflict resolution rejected!"));
    StartSynchronizer();
    LogCapture capture;
    // The failure is logged and also rethrown to the caller. The local sync time stays empty, so
    // the own updates still count as missing.
    EXPECT_THROW(Call(system, synchronizer, &V3::Synchronizer::SynchronizeRequiredMetadata),
                 ConflictException);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Synchronization failed: "));
    EXPECT_TRUE(local->syncTime.IsEmpty());
}

} // namespace
} // namespace SynchronizerTest

namespace SynchronizerTest {
namespace {

TEST_F(KeyStoreSynchronizerTest, ARefusedClientVersionEndsTheProcessOnceAndTheRunReturns)
{
    std::vector<ProcessTerminationRequest> requests;
    // Receives the termination request in place of ending the test process. The list it fills is
    // declared first and so outlives the handler.
    const ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { requests.push_back(request); });
    hub->fetchFailure = std::make_exception_ptr(ClientVersionException(
        ExecutableVersion::SemVer(9, 0, 0), ExecutableVersion::SemVer(1, 0, 0)));
    StartSynchronizer();
    LogCapture capture;
    // Returns normally instead of throwing: the version refusal is dealt with inside the run by
    // requesting termination.
    Sync();
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Incompatible client version. Terminating the "
                                                  "current process."));
    EXPECT_EQ(requests.size(), 1u);
    // Asking for the hub's sync time belongs to the push, so zero calls show that the run ended
    // with the failed pull.
    EXPECT_EQ(hub->CountCalls("GetSyncTime"), 0u);
}

} // namespace
} // namespace SynchronizerTest
