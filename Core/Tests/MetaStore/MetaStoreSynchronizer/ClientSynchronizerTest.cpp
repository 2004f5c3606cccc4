#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/MetaStoreGCControl.h"
#include "MetaStore/MetaStoreSynchronizer/ClientTestSupport.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"
#include "Telemetry/TelemetryClientBase.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientSynchronizerTestLocal {

using namespace SyncTest;
using StageChainTest::Contents;

namespace {

class ClientSynchronizerTest : public ::testing::Test
{
protected:
    ClientSynchronizerTest()
        : hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
    {
        // Lets the hub's actor finish starting, so that no test meets a hub that is still opening.
        system.RunUntilIdle();
    }

    ~ClientSynchronizerTest() override
    {
        // The debug points belong to one instance shared by the whole process, so a pause left
        // behind by a failed test would reach the next one.
        DebugPointManager::Instance().ResetCondition("PauseRemoteSync");
    }

    // A transaction of another node (not a client here) applied on the hub directly.
    void HubTransaction(NodeId writer, std::uint64_t counter, const Contents& puts)
    {
        ActorsTest::RunInActor<StandInHubActor>(system, hub.GetActor(), [&](StandInHubActor&) {
            IncomingData incoming;
            for (const auto& [key, value] : puts)
            {
                // Every put carries the same writer version, so the hub takes them as one
                // transaction and its time moves on by one however many keys there are.
                incoming.Add(
                    Version(writer, counter), key,
                    AppValue(value, hub.Synchronizer().GetHubTime(), Version(writer, counter)));
            }
            StageKeyRangeData data =
                incoming.Build(Version(writer, counter), Version(writer, counter));
            hub.Synchronizer().ApplyData(&data, StageStoreTime{});
        });
    }

    // Starts both clients, both holding "k" -> "base" from the first.
    static void StartFromSharedBase(ClientNode& first, ClientNode& second)
    {
        // The order matters: the first client has to push "base" before the second one pulls, or
        // the second would start without the key.
        first.Start();
        second.Start();
        first.Put({{"k", "base"}});
        first.Sync();
        second.Sync();
    }

    // Returns the future at once without waiting for the result, which leaves the test free to
    // step the clock or act on the hub while the call is under way.
    template <typename Method>
    std::future<typename MethodTraits<Method>::Result> Send(ClientNode& client, Method method)
    {
        return ActorsTest::SendCall(0, client.actor, method);
    }

    TestActorSystem system;
    StandInHub hub;
};

} // namespace

TEST_F(ClientSynchronizerTest, TwoClientsConverge)
{
    ClientNode first(system, hub, 1);
    ClientNode second(system, hub, 2);
    first.Start();
    second.Start();
    EXPECT_EQ(first.HubTimeLocal(), Version(0, 1));

    first.Put({{"a", "1"}, {"b", "1"}});
    first.Sync();
    EXPECT_EQ(HubContents(system, hub), (Contents{{"a", "1"}, {"b", "1"}}));
    second.Put({{"c", "2"}});
    // This pass both pulls a and b and pushes c. The first client synced before c was on the hub,
    // so it needs another pass to get it.
    second.Sync();
    first.Sync();
    const Contents all{{"a", "1"}, {"b", "1"}, {"c", "2"}};
    EXPECT_EQ(first.Read(), all);
    EXPECT_EQ(second.Read(), all);
    EXPECT_EQ(HubContents(system, hub), all);
    EXPECT_EQ(first.HubTimeLocal(), hub.Synchronizer().GetHubTime());
    EXPECT_EQ(first.OurTimeRemote().GetNodeId(), 1u);
    EXPECT_TRUE(first.unresolvable.empty());
    EXPECT_TRUE(second.staleReports.empty());

    // Pulled values keep their hub version; the writer is dropped, as the version stage does.
    const auto pulled = first.Stored("c");
    ASSERT_TRUE(pulled);
    EXPECT_FALSE(pulled->GetMTime());
    // The hub starts at 0:1; the commit of a and b makes it 0:2 and that of c 0:3.
    EXPECT_EQ(pulled->GetSTime(), Version(0, 3));
}

TEST_F(ClientSynchronizerTest, TheFirstAnswerFixesTheHubLimitOfThePass)
{
    ClientNode client(system, hub, 1);
    client.Start();
    HubTransaction(3, 1, {{"t1", "v"}});
    HubTransaction(3, 2, {{"t2", "v"}});
    // One key per piece and 10 ms per answer spread the pass over several steps, so that a hub
    // write can be placed between them.
    hub.Control().splitKeys = 1;
    hub.Control().delayMs = 10;
    // Sent, not called: the pass waits for delayed answers that come only when the test advances
    // the clock.
    auto pass = Send(client, &ClientSynchronizerControl::Synchronize);
    system.RunUntilIdle();
    system.AdvanceTime(10);
    // Written on the hub after the pass's first answer.
    hub.Control().delayMs = 0;
    HubTransaction(3, 3, {{"t3", "v"}});
    hub.Control().delayMs = 10;
    system.AdvanceTime(10);
    system.AdvanceTime(10);
    // A wait of zero only asks whether the pass has finished; calling get on a future that is not
    // ready would block the test instead of failing it.
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    pass.get();
    // From 0:1, t1 and t2 take the hub to 0:3 and t3 to 0:4. The limit was set at 0:3 by the first
    // answer, so t3 is left for the next pass even though it was on the hub before this one ended.
    EXPECT_EQ(client.Read(), (Contents{{"t1", "v"}, {"t2", "v"}}));
    EXPECT_EQ(client.HubTimeLocal(), Version(0, 3));
    EXPECT_EQ(hub.Control().fetchCalls, 1u);

    hub.Control().delayMs = 0;
    client.Sync();
    EXPECT_EQ(client.Read(), (Contents{{"t1", "v"}, {"t2", "v"}, {"t3", "v"}}));
}

TEST_F(ClientSynchronizerTest, OfflineWritesArePushedThenRestampedWithOurTimeRemoteUnchanged)
{
    ClientNode client(system, hub, 1);
    client.Start();
    client.OnStage([](ClientSynchronizer& stage) { stage.SetOfflineMode(true); });
    client.Put({{"x", "offline"}});
    EXPECT_EQ(client.Stored("x")->GetSTime(), Version());
    client.OnStage([](ClientSynchronizer& stage) { stage.SetOfflineMode(false); });
    const Version before = client.OurTimeRemote();

    // The hub ignores the first batch; the values are re-stamped and the batch sent again.
    client.Sync();
    EXPECT_EQ(hub.Control().applyCalls, 2u);
    // The empty sync time of the offline write was replaced by the client's hub time 0:1 before
    // the second send; the first send carried the empty one.
    EXPECT_EQ(client.Stored("x")->GetSTime(), Version(0, 1));
    EXPECT_EQ(HubContents(system, hub), (Contents{{"x", "offline"}}));
    EXPECT_NE(client.OurTimeRemote(), before);
}

TEST_F(ClientSynchronizerTest, PushConflictMergesTheHubValuesAndThePassGoesOn)
{
    ClientNode first(system, hub, 1);
    ClientNode second(system, hub, 2);
    StartFromSharedBase(first, second);
    // The second client's push batch holds both of its transactions.
    second.OnStage([](ClientSynchronizer& stage) {
        stage.OnSettingsChanged(
            {Config::Setting("MetaStore.SynchronizerBatchKeys", std::uint64_t{1})});
    });
    first.Put({{"k", "first"}});
    second.Put({{"k", "second"}});
    second.Put({{"j", "second"}});

    DebugPointManager::Enable();
    // The second client's push pauses once, after its pull; the first pushes meanwhile.
    DebugPointManager::Instance().SetCondition("PauseRemoteSync", 1);
    auto pass = Send(second, &ClientSynchronizerControl::Synchronize);
    system.RunUntilIdle();
    // Changes k on the hub after the second client's pull, so the conflict can show only in its
    // push.
    first.Sync();
    // Read while the push is paused, before anything is merged, as the mark that the pushed time
    // has to pass.
    const Version stuckAt =
        second.OnStage([](ClientSynchronizer& stage) { return stage.GetSynchronizerTime(); });
    // Forgets the first client's pushes, so that the count below covers the second client's alone.
    hub.Control().applyCalls = 0;
    system.AdvanceTime(100);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    pass.get();
    // Refused once, merged, then the batch from the same place went through.
    EXPECT_EQ(hub.Control().applyCalls, 2u);
    // The first client's k reached the hub first and wins the merge. The key j was never in
    // conflict, and it still has to arrive although it shared the refused batch.
    EXPECT_EQ(second.Read(), (Contents{{"j", "second"}, {"k", "first"}}));
    EXPECT_GT(second.OurTimeRemote(), stuckAt);
    EXPECT_EQ(HubContents(system, hub), (Contents{{"j", "second"}, {"k", "first"}}));

    second.Sync();
    first.Sync();
    EXPECT_EQ(first.Read(), second.Read());
    EXPECT_EQ(HubContents(system, hub), first.Read());
    EXPECT_TRUE(second.unresolvable.empty());
}

TEST_F(ClientSynchronizerTest, AConflictRoundThatCommitsNothingEndsThePush)
{
    ClientNode client(system, hub, 1);
    client.Start();
    client.Put({{"x", "mine"}});
    const Version before = client.OurTimeRemote();
    // A refusal whose hub value the client keeps its own value against.
    BoxedValue stale = AppValue("old", Version(), Version(9, 1));
    stale.SetSTime(Version(0, 1));
    // The refusal is made up for the next apply call only; the hub itself holds no x.
    hub.Control().refuseNextApply = std::vector<BoxedKeyValue>{BoxedKeyValue(AppKey("x"), stale)};
    // Has to exist before the pass runs, since the warning is logged during it.
    LogCapture log("Client1", LogLevel::Warning);
    client.Sync();
    // The merge changed nothing locally, so sending again would repeat the same batch; the push
    // stops after one call. The pushed time has not moved, so the next pass sends x again.
    EXPECT_EQ(hub.Control().applyCalls, 1u);
    EXPECT_EQ(client.OurTimeRemote(), before);
    EXPECT_EQ(client.Read(), (Contents{{"x", "mine"}}));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Push conflict left the local store unchanged"));

    client.Sync();
    EXPECT_EQ(hub.Control().applyCalls, 2u);
    EXPECT_EQ(HubContents(system, hub), (Contents{{"x", "mine"}}));
}

TEST_F(ClientSynchronizerTest, AKeyChangedTwiceWithAPushBetweenIsAcceptedTwice)
{
    ClientNode client(system, hub, 1);
    client.Start();
    client.Put({{"k", "1"}});
    client.Sync();
    client.Put({{"k", "2"}});
    client.Sync();
    // One apply call for each pass: neither push was refused, ignored or sent twice.
    EXPECT_EQ(hub.Control().applyCalls, 2u);
    EXPECT_EQ(HubContents(system, hub), (Contents{{"k", "2"}}));
    EXPECT_EQ(client.OurTimeRemote(), client.OnStage([](ClientSynchronizer& stage) {
        return stage.GetSynchronizerTime();
    }));
    EXPECT_FALSE(client.OnStage([](ClientSynchronizer& stage) { return stage.HasDirtyData(); }));
}

TEST_F(ClientSynchronizerTest, TwoClientsChangingOneKeyEndWithOneResult)
{
    ClientNode first(system, hub, 1);
    ClientNode second(system, hub, 2);
    StartFromSharedBase(first, second);
    first.Put({{"k", "first"}});
    second.Put({{"k", "second"}});
    first.Sync();
    second.Sync();
    // The second client's pass may have changed the hub, so the first pulls once more before the
    // two are compared.
    first.Sync();
    // The test leaves open which value wins; it asks only that both clients and the hub end with
    // the same single record.
    EXPECT_EQ(first.Read(), second.Read());
    EXPECT_EQ(HubContents(system, hub), first.Read());
    EXPECT_EQ(first.Read().size(), 1u);
}

TEST_F(ClientSynchronizerTest, StaleMetadataIsReportedOncePerNewStartTime)
{
    ClientNode client(system, hub, 1);
    client.Start();
    client.Sync();
    EXPECT_TRUE(client.staleReports.empty());
    hub.Control().startTime = Version(0, 50);
    client.Sync();
    // The hub still answers with start time 0:50, so this pass adds no second report.
    client.Sync();
    EXPECT_EQ(client.staleReports, std::vector<std::string>{"Detected stale metadata during sync"});
    hub.Control().startTime = Version(0, 60);
    client.Sync();
    EXPECT_EQ(client.staleReports.size(), 2u);

    // A restart below the hub's start time is stale at once.
    client.Stop();
    // The reports are kept by the node, not by the stopped store, so the old ones have to be
    // cleared to see what the restart adds.
    client.staleReports.clear();
    client.Start();
    EXPECT_EQ(client.staleReports,
              std::vector<std::string>{"Detected stale metadata during startup"});
}

TEST_F(ClientSynchronizerTest, StopSynchronizationEndsBothPasses)
{
    ClientNode client(system, hub, 1);
    client.Start();
    HubTransaction(3, 1, {{"t1", "v"}});
    client.Put({{"mine", "v"}});
    hub.Control().delayMs = 10;
    auto pass = Send(client, &ClientSynchronizerControl::Synchronize);
    // Runs until the pass is waiting for the hub's delayed answer, so the stop reaches it in the
    // middle of its pull.
    system.RunUntilIdle();
    auto stop = Send(client, &ClientSynchronizerControl::StopSynchronization);
    system.RunUntilIdle();
    stop.get();
    // Delivers the delayed answer. The pass ends on it without applying t1 and without starting
    // its push.
    system.AdvanceTime(10);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    pass.get();
    EXPECT_EQ(hub.Control().applyCalls, 0u);
    EXPECT_EQ(client.Read(), (Contents{{"mine", "v"}}));

    // The stop ended with that pass.
    hub.Control().delayMs = 0;
    client.Sync();
    EXPECT_EQ(client.Read(), (Contents{{"mine", "v"}, {"t1", "v"}}));
    EXPECT_EQ(hub.Control().applyCalls, 1u);
}

TEST_F(ClientSynchronizerTest, HubErrorsReachTheCallerAndTheNextPassRetries)
{
    ClientNode client(system, hub, 1);
    client.Start();
    client.Put({{"x", "1"}});
    // Only one hub call fails. The client still holds x as not pushed, so the next pass sends it.
    hub.Control().failNext = 1;
    EXPECT_THROW(client.Sync(), TransportException);
    client.Sync();
    EXPECT_EQ(HubContents(system, hub), (Contents{{"x", "1"}}));
}

TEST_F(ClientSynchronizerTest, LinksThatAnswerAtOnceServeThePasses)
{
    // With this set, a hub call finishes before it returns, so its callback runs inside the call
    // and not in a later message; the passes have to cope with that order too.
    hub.Control().completeAtOnce = true;
    ClientNode first(system, hub, 1);
    ClientNode second(system, hub, 2);
    first.Start();
    second.Start();
    first.Put({{"a", "1"}});
    first.Sync();
    second.Sync();
    EXPECT_EQ(second.Read(), (Contents{{"a", "1"}}));
    bool calledInside = false;
    second.OnStage([&](ClientSynchronizer&) {
        second.link->InvokeStageProcWithCallback(
            0, ProcParams("GetHubTime", Tuple(), Tuple()), [&calledInside](FutureMessage* future) {
                // The hub time is 0:2 because the first client's only commit moved it on from 0:1.
                calledInside = static_cast<Future<StageProcResult>*>(future)
                                   ->Get()
                                   .result.Get(0)
                                   .AsVersion() == Version(0, 2);
            });
        EXPECT_TRUE(calledInside);
        return 0;
    });
}

TEST_F(ClientSynchronizerTest, APullConflictIsReportedToTelemetryAndEveryPassRequestsGC)
{
    auto recorded = std::make_shared<RecordingTelemetryClient::Recorded>();
    // Created under the telemetry client's own actor name, before the clients start, so that their
    // reports arrive at this recorder.
    const ActorRef telemetry = system.CreateActorOf(
        system.GetDefaultDispatcher(), V6::TelemetryClientBase::ActorName,
        [recorded] { return std::make_unique<RecordingTelemetryClient>(recorded); });
    ClientNode first(system, hub, 1);
    ClientNode second(system, hub, 2);
    StartFromSharedBase(first, second);
    EXPECT_TRUE(recorded->Updates().empty());
    // Both values contain "secret", so the loop over the report lines can tell whether a value of
    // either side leaked into it.
    second.Put({{"k", "second-secret"}});
    first.Put({{"k", "first-secret"}});
    // The first client pushes before the second syncs, so the second meets the conflict in its
    // pull and not in its push.
    first.Sync();
    second.Sync();
    // The report travels to the telemetry actor as a message, which may still be waiting when the
    // pass returns.
    system.RunUntilIdle();

    std::vector<V6::TelemetryRecords> received = recorded->Updates();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].count("Conflict"), 1u);
    std::vector<std::string> lines;
    for (TupleElementIterator element(received[0]["Conflict"]); !element.IsEnd(); element.Next())
    {
        lines.push_back(element.Get().TextAsString());
    }
    ASSERT_GE(lines.size(), 6u);
    EXPECT_NE(lines[0].find('T'), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Our Keys");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Their Keys"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Resolution"), lines.end());
    for (const std::string& line : lines)
    {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_EQ(second.Read(), first.Read());

    // Each pass asked its host for a collection, which committed the GC time.
    EXPECT_GE(second.Call(&MetaStoreGCControl::GetGCPerf).commits, 2u);
    system.StopActor(telemetry, 10);
}

} // namespace ClientSynchronizerTestLocal
