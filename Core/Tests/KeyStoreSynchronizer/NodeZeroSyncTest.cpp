/*
 * Runs two clients and a hub, node 0, through synchronization inside a test actor system and
 * compares what each node ends up holding. Puts and deletes change only the chosen node's own
 * store; a change reaches the other client in two steps, a run of the writer and then a run of the
 * reader, so the order of the Synchronize calls is part of each scenario. The first fixture
 * supplies the rig and checks the stores after each test. The second one builds on it with short
 * retention times and an observer, to cover a client that was away for too long and needs a full
 * sync.
 */
#include "Actors/CallActor.h"
#include "Actors/CallableActor.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "MetaStore/Common/ConflictException.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/NodeZeroRig.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace NodeZeroSyncTestLocal {
using namespace std::string_literals;
using V3Test::NodeZeroRig;

// Ordinary keys start with 20 and are expected to reach every node. Tests that need other
// treatment build their keys by hand with 133, 1 or 6 in front. The cast matters because the type
// of the argument decides how the tuple element is encoded.
Tuple Key(const std::string& name)
{
    return MakeTuple(std::uint8_t(20), name);
}

Tuple Value(const std::string& text)
{
    return MakeTuple(text);
}

class NodeZeroSyncTest : public ::testing::Test
{
protected:
    NodeZeroSyncTest() = default;
    // Replaces only the default initializer of rig; first and second still come from their own
    // initializers and so are clients of the rig with these periods.
    NodeZeroSyncTest(std::uint64_t retentionPeriodMs, std::uint64_t markerIntervalMs)
        : rig(system, retentionPeriodMs, markerIntervalMs)
    {}

    // Runs after the body of each test, including one cut short by a fatal assertion, so every
    // scenario also checks the stores of all three nodes for internal problems.
    void TearDown() override
    {
        for (NodeZeroRig::Node* node : {&rig.Hub(), first, second})
        {
            if (node == nullptr)
            {
                continue;
            }
            for (const std::string& problem : node->store.FindProblems())
            {
                ADD_FAILURE() << "node " << node->id << ": " << problem;
            }
        }
    }

    // Compares the views as they stand and synchronizes nothing, so the caller must first run
    // enough rounds. Three empty views would also pass, which is why the tests check particular
    // keys as well.
    void ExpectConverged()
    {
        const auto hubView = rig.LiveView(rig.Hub());
        EXPECT_EQ(rig.LiveView(*first), hubView);
        EXPECT_EQ(rig.LiveView(*second), hubView);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    // Declaration order matters from here on: rig is built on system, and the clients are added to
    // rig. Destruction goes the other way, so the rig is gone before the system it uses.
    TestActorSystem system;
    NodeZeroRig rig{system};
    NodeZeroRig::Node* first = &rig.AddClient(1);
    NodeZeroRig::Node* second = &rig.AddClient(2);
};

TEST_F(NodeZeroSyncTest, WritesAndDeletesOfTwoClientsConvergeThroughNodeZero)
{
    rig.Put(*first, Key("a"), Value("1"));
    rig.Put(*first, Key("b"), Value("1"));
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    EXPECT_EQ(rig.LiveView(*second).size(), 2u);

    // The second client has already pulled a and b, so its delete and its overwrite build on what
    // the hub holds and no conflict arises.
    rig.Delete(*second, Key("a"));
    rig.Put(*second, Key("c"), Value("2"));
    rig.Put(*second, Key("b"), Value("2"));
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    ExpectConverged();
    // Starting from a and b, removing a and adding c leaves two keys, with b holding the newer
    // text.
    const auto view = rig.LiveView(rig.Hub());
    EXPECT_EQ(view.size(), 2u);
    EXPECT_EQ(view.count(Key("a").ToString()), 0u);
    EXPECT_EQ(view.at(Key("b").ToString()), Value("2").ToString());
}

TEST_F(NodeZeroSyncTest, AClientKeepsTheKeysOfItsOptionalPrefixesToItself)
{
    const Tuple optional = MakeTuple(std::uint8_t(133), "file"s, "block"s);
    rig.Put(*first, optional, Value("local"));
    rig.Put(*first, Key("shared"), Value("1"));
    rig.Synchronize(*first);
    const auto hubView = rig.LiveView(rig.Hub());
    EXPECT_EQ(hubView.count(Key("shared").ToString()), 1u);
    EXPECT_EQ(hubView.count(optional.ToString()), 0u);
    // The key must still be on the client: its absence at the hub alone would also fit a key that
    // was lost.
    EXPECT_EQ(rig.LiveView(*first).count(optional.ToString()), 1u);
}

TEST_F(NodeZeroSyncTest, APushConflictingAtNodeZeroFailsTheRunAndTheNextRunSettlesIt)
{
    rig.Put(*first, Key("k"), Value("one"));
    rig.Put(*second, Key("k"), Value("two"));
    // Both pull before either pushes: the second push meets the first at node 0.
    auto run1 = ActorsTest::SendCall(0, first->synchronizer, &SynchronizerControl::Synchronize);
    // Both calls are sent before the system runs at all. With rig.Synchronize in their place the
    // second client would pull the first one's value before pushing, and no push would be refused.
    auto run2 = ActorsTest::SendCall(0, second->synchronizer, &SynchronizerControl::Synchronize);
    system.RunUntilIdle();
    int refused = 0;
    for (std::future<void>* run : {&run1, &run2})
    {
        // Fatal on purpose: get() on a future that is not ready would block the test thread.
        ASSERT_EQ(run->wait_for(std::chrono::seconds(0)), std::future_status::ready);
        try
        {
            run->get();
        }
        catch (const ConflictException& error)
        {
            // Which client loses is left open; only the number of refusals is fixed. An exception
            // of another type is not caught here and fails the test.
            ++refused;
            // The bare throw raises the exception being handled once more, so that its text can be
            // read. It works only inside this handler.
            EXPECT_EQ(ThrownMessage<ConflictException>([&] { throw; }),
                      "Conflict resolution rejected!");
        }
    }
    EXPECT_EQ(refused, 1);

    // Three runs cover either loser. If the first client was refused, its run settles the key and
    // the second one pulls the result; if the second was refused, it settles in the middle run and
    // the first client needs the last one to catch up.
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    ExpectConverged();
    EXPECT_EQ(rig.LiveView(rig.Hub()).count(Key("k").ToString()), 1u);
}

TEST_F(NodeZeroSyncTest, InAPrioritySpaceTheHubsDeleteWins)
{
    const Tuple key = MakeTuple(std::uint8_t(1), "p"s);
    rig.Put(*first, key, Value("old"));
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    rig.Delete(*first, key);
    rig.Synchronize(*first);
    // The second client has not pulled the delete yet, so it writes over the old value and its
    // next run meets the delete at the hub.
    rig.Put(*second, key, Value("new"));
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    ExpectConverged();
    EXPECT_EQ(rig.LiveView(rig.Hub()).count(key.ToString()), 0u);
}

TEST_F(NodeZeroSyncTest, RequiredMetadataBringsBackTheNodesOwnUpdatesAfterALocalRebuild)
{
    rig.Put(*first, MakeTuple(std::uint8_t(6), "setting"s), Value("on"));
    rig.Put(*first, Key("mine"), Value("1"));
    rig.Synchronize(*first);
    // The client's store is lost and rebuilt empty.
    first->store.Reset();
    rig.Restart(*first);
    ActorsTest::Call(system, first->synchronizer, &V3::Synchronizer::SynchronizeRequiredMetadata);
    // Both keys are expected back, the one under 6 and also the ordinary one under 20, because
    // this client wrote it itself.
    const auto view = rig.LiveView(*first);
    EXPECT_EQ(view.count(MakeTuple(std::uint8_t(6), "setting"s).ToString()), 1u);
    EXPECT_EQ(view.count(Key("mine").ToString()), 1u);
}

} // namespace NodeZeroSyncTestLocal

namespace NodeZeroSyncTestLocal {

// In milliseconds, as the fixture's periods are: 60 * 60 * 1000.
constexpr std::int64_t Hour = 3'600'000;

// Records the notifications in the order they arrive, so a test can compare the whole sequence.
// The hook lets a test act in the middle of a run, at the moment stale metadata is reported.
class CountingObserver final : public CallableActor<StaleMetadataObserver>
{
public:
    void OnStaleMetadataDetected() override
    {
        events.push_back("detected");
        // No hook is set by default, and calling an empty std::function throws.
        if (onDetected)
        {
            onDetected();
        }
    }
    void OnStaleMetadataInvalidated() override { events.push_back("cleared"); }

    std::vector<std::string> events;
    std::function<void()> onDetected;
};

class NodeZeroFullSyncTest : public NodeZeroSyncTest
{
protected:
    NodeZeroFullSyncTest()
        : NodeZeroSyncTest(Hour, Hour)
    {}

    // The body runs before the base class members are destroyed, so system is still alive here.
    // Tests that never create an observer leave the reference unset.
    ~NodeZeroFullSyncTest() override
    {
        if (observerRef)
        {
            system.StopActor(observerRef, 10);
        }
    }

    // The second client falls behind node 0's collection of the deletions of a and b, and
    // writes d meanwhile.
    void LeaveTheSecondClientBehind()
    {
        for (const char* name : {"a", "b", "c"})
        {
            rig.Put(*first, Key(name), Value("1"));
        }
        rig.Synchronize(*first);
        rig.Synchronize(*second);
        ASSERT_EQ(rig.LiveView(*second).size(), 3u);
        rig.Delete(*first, Key("a"));
        rig.Delete(*first, Key("b"));
        rig.Synchronize(*first);
        // Written after the second client's last run, so d exists only in its own store.
        rig.Put(*second, Key("d"), Value("2"));
        // Four hours against a retention of one. The check below makes sure that the hub holds no
        // deletion records any more, so an ordinary pull has nothing that would tell the second
        // client about a and b.
        system.AdvanceTime(4 * Hour);
        ASSERT_TRUE(rig.Hub().store.Keys(V3::RecordKind::Deleted).empty());
    }

    void ObserveTheSecondClient()
    {
        // The actor system takes ownership of the observer, so a plain pointer is kept aside for
        // the test to read the events and set the hook.
        observerRef = system.CreateActorOf(system.GetDefaultDispatcher(), "Observer", [&] {
            auto made = std::make_unique<CountingObserver>();
            observer = made.get();
            return made;
        });
        system.RunUntilIdle();
        // Must come before the run under test, or the first notification would be missed.
        ActorsTest::Call(system, second->synchronizer, &StaleMetadata::RegisterStaleMetaObserver,
                         observerRef);
    }

    void ExpectTheSecondClientReconciled()
    {
        EXPECT_FALSE(ActorsTest::Call(system, second->synchronizer,
                                      &V3::SynchronizerInternal::IsFullSyncModeActive));
        const auto view = rig.LiveView(*second);
        EXPECT_EQ(view.count(Key("a").ToString()), 0u);
        EXPECT_EQ(view.count(Key("b").ToString()), 0u);
        EXPECT_EQ(view.count(Key("c").ToString()), 1u);
        EXPECT_EQ(view.count(Key("d").ToString()), 1u);
        // The first client has not seen d yet and needs this run before the three views can be
        // equal.
        rig.Synchronize(*first);
        ExpectConverged();
    }

    ActorRef observerRef;
    CountingObserver* observer = nullptr;
};

TEST_F(NodeZeroFullSyncTest, AClientBehindTheHubsCollectionReconcilesItsKeysAndKeepsItsOwnChanges)
{
    LeaveTheSecondClientBehind();
    ObserveTheSecondClient();
    rig.Synchronize(*second);
    // Its first pull completed before it went away: only the end of the full sync clears.
    EXPECT_EQ(observer->events, (std::vector<std::string>{"detected", "cleared"}));
    ExpectTheSecondClientReconciled();
}

TEST_F(NodeZeroFullSyncTest, AFullSyncCutShortByARestartResumesWithTheStoredLimit)
{
    LeaveTheSecondClientBehind();
    ObserveTheSecondClient();
    // The run stops at its next check once the full sync has begun.
    observer->onDetected = [this] {
        // Sent without waiting, because the hook is called from inside a notification while the
        // synchronizer's run is still under way.
        CallActorNoWait(0, second->synchronizer, &SynchronizerControl::SuspendSync);
    };
    rig.Synchronize(*second);
    // If the full sync had already finished, the restart below would prove nothing.
    ASSERT_TRUE(ActorsTest::Call(system, second->synchronizer,
                                 &V3::SynchronizerInternal::IsFullSyncModeActive));
    // The deleted key is still present, so the interrupted run had not reconciled it.
    EXPECT_EQ(rig.LiveView(*second).count(Key("a").ToString()), 1u);

    rig.Restart(*second);
    // Checked before any new run, so the mode can only come from what was stored before the
    // restart.
    EXPECT_TRUE(ActorsTest::Call(system, second->synchronizer,
                                 &V3::SynchronizerInternal::IsFullSyncModeActive));
    rig.Synchronize(*second);
    ExpectTheSecondClientReconciled();
}

} // namespace NodeZeroSyncTestLocal
