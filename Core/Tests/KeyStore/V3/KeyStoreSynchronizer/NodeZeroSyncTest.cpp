/*
 * Drives two clients and node 0 through writes, deletes, renames and conflicts, then checks that
 * the live keys and values of the nodes agree. The base fixture holds one actor system and a rig
 * with the three nodes. A test writes on the clients, runs their synchronisers in a chosen order
 * and compares live views, and that order decides which client has to settle a conflict. A derived
 * fixture sets the retention period and moves the clock on, so that a client falls behind node 0
 * and has to go through a full sync. The suites run once for each storage backend, and each test
 * ends with a consistency check of the stores.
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
#include <stdexcept>
#include <string>

namespace NodeZeroSyncTestLocal {
using namespace std::string_literals;
using V3Test::NodeBackend;
using V3Test::NodeZeroRig;

// The keys made here share the first element 20 and differ only in the name. Tests that need
// another key space build their tuple by hand.
Tuple Key(const std::string& name)
{
    return MakeTuple(std::uint8_t(20), name);
}

Tuple Value(const std::string& text)
{
    return MakeTuple(text);
}

// Every row runs with the nodes' records in memory and in LMDB databases.
class NodeZeroSyncTest : public ::testing::TestWithParam<NodeBackend>
{
protected:
    NodeZeroSyncTest() = default;
    // The initialiser here replaces the default one of rig, while first and second still use
    // theirs and so join the rig built with these periods.
    NodeZeroSyncTest(std::uint64_t retentionPeriodMs, std::uint64_t markerIntervalMs)
        : rig(system, GetParam(), retentionPeriodMs, markerIntervalMs)
    {}

    void TearDown() override
    {
        for (NodeZeroRig::Node* node : {&rig.Hub(), first, second})
        {
            if (node == nullptr)
            {
                continue;
            }
            // Runs after failed tests too. ADD_FAILURE does not stop the loop, so one run reports
            // the problems of all the nodes.
            for (const std::string& problem : node->store.FindProblems())
            {
                ADD_FAILURE() << "node " << node->id << ": " << problem;
            }
        }
    }

    // Compares whole views, values included. It does not suit a test that leaves a client with a
    // key under an optional prefix, since such a key is missing at node 0 by design.
    void ExpectConverged()
    {
        const auto hubView = rig.LiveView(rig.Hub());
        EXPECT_EQ(rig.LiveView(*first), hubView);
        EXPECT_EQ(rig.LiveView(*second), hubView);
    }

    // Declaration order matters: the key stack version is set before the actors exist, the rig
    // needs the system, and the clients need the rig. Destruction runs the other way, so the rig
    // goes before the system it uses.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    TestActorSystem system;
    NodeZeroRig rig{system, GetParam()};
    NodeZeroRig::Node* first = &rig.AddClient(1);
    NodeZeroRig::Node* second = &rig.AddClient(2);
};

TEST_P(NodeZeroSyncTest, WritesAndDeletesOfTwoClientsConvergeThroughNodeZero)
{
    rig.Put(*first, Key("a"), Value("1"));
    rig.Put(*first, Key("b"), Value("1"));
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    EXPECT_EQ(rig.LiveView(*second).size(), 2u);

    // The second client has pulled a and b by now, so these are changes to known keys and no
    // conflict arises. Node 0 goes from {a=1, b=1} to {b=2, c=2}: still two keys, which is why the
    // test also looks at a and b by name.
    rig.Delete(*second, Key("a"));
    rig.Put(*second, Key("c"), Value("2"));
    rig.Put(*second, Key("b"), Value("2"));
    // The second client has to run first: its run pushes the changes that the first client's run
    // then pulls.
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    ExpectConverged();
    const auto view = rig.LiveView(rig.Hub());
    EXPECT_EQ(view.size(), 2u);
    EXPECT_EQ(view.count(Key("a").ToString()), 0u);
    EXPECT_EQ(view.at(Key("b").ToString()), Value("2").ToString());
}

TEST_P(NodeZeroSyncTest, AClientKeepsTheKeysOfItsOptionalPrefixesToItself)
{
    const Tuple optional = MakeTuple(std::uint8_t(133), "file"s, "block"s);
    rig.Put(*first, optional, Value("local"));
    rig.Put(*first, Key("shared"), Value("1"));
    rig.Synchronize(*first);
    const auto hubView = rig.LiveView(rig.Hub());
    EXPECT_EQ(hubView.count(Key("shared").ToString()), 1u);
    EXPECT_EQ(hubView.count(optional.ToString()), 0u);
    EXPECT_EQ(rig.LiveView(*first).count(optional.ToString()), 1u);
}

TEST_P(NodeZeroSyncTest, APushConflictingAtNodeZeroFailsTheRunAndTheNextRunSettlesIt)
{
    rig.Put(*first, Key("k"), Value("one"));
    rig.Put(*second, Key("k"), Value("two"));
    // Both pull before either pushes: the second push meets the first at node 0.
    auto run1 = ActorsTest::SendCall(0, first->synchronizer, &SynchronizerControl::Synchronize);
    // SendCall only queues the call. Both runs are under way before RunUntilIdle lets the actors
    // work, which makes their pulls and pushes interleave; rig.Synchronize on one client after the
    // other would not.
    auto run2 = ActorsTest::SendCall(0, second->synchronizer, &SynchronizerControl::Synchronize);
    system.RunUntilIdle();
    int refused = 0;
    for (std::future<void>* run : {&run1, &run2})
    {
        // The test itself drives the actors, so a future that is not ready now would never become
        // ready, and get() would block for good.
        ASSERT_EQ(run->wait_for(std::chrono::seconds(0)), std::future_status::ready);
        try
        {
            run->get();
        }
        catch (const ConflictException& error)
        {
            ++refused;
            // The bare throw rethrows the exception being handled, which is valid only because the
            // lambda is called inside this catch block.
            EXPECT_EQ(ThrownMessage<ConflictException>([&] { throw; }),
                      "Conflict resolution rejected!");
        }
    }
    // Exactly one: zero would mean that the two pushes never met, two that neither write reached
    // node 0.
    EXPECT_EQ(refused, 1);

    // Three runs, since the test does not fix which client was refused. If it was the second, its
    // run settles the conflict and the last run brings the result to the first.
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    ExpectConverged();
    EXPECT_EQ(rig.LiveView(rig.Hub()).count(Key("k").ToString()), 1u);
}

TEST_P(NodeZeroSyncTest, InAPrioritySpaceTheHubsDeleteWins)
{
    const Tuple key = MakeTuple(std::uint8_t(1), "p"s);
    rig.Put(*first, key, Value("old"));
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    rig.Delete(*first, key);
    rig.Synchronize(*first);
    // The second client has not pulled the delete yet, so this put conflicts with it. The put is
    // made later, and the key must still stay deleted on all the nodes.
    rig.Put(*second, key, Value("new"));
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    ExpectConverged();
    EXPECT_EQ(rig.LiveView(rig.Hub()).count(key.ToString()), 0u);
}

TEST_P(NodeZeroSyncTest, RequiredMetadataBringsBackTheNodesOwnUpdatesAfterALocalRebuild)
{
    rig.Put(*first, MakeTuple(std::uint8_t(6), "setting"s), Value("on"));
    rig.Put(*first, Key("mine"), Value("1"));
    rig.Synchronize(*first);
    // The client's store is lost and rebuilt empty.
    rig.RebuildEmpty(*first);
    // Only this call fills the rebuilt store; no ordinary synchronisation runs before the checks.
    ActorsTest::Call(system, first->synchronizer, &V3::Synchronizer::SynchronizeRequiredMetadata);
    const auto view = rig.LiveView(*first);
    EXPECT_EQ(view.count(MakeTuple(std::uint8_t(6), "setting"s).ToString()), 1u);
    EXPECT_EQ(view.count(Key("mine").ToString()), 1u);
}

TEST_P(NodeZeroSyncTest, WritesDeletesAndRenamesOfBothClientsConverge)
{
    for (const char* name : {"a", "b", "c", "d"})
    {
        rig.Put(*first, Key(name), Value(name));
    }
    rig.Synchronize(*first);
    rig.Synchronize(*second);

    // Each client renames one key and deletes another, on four different keys, so nothing
    // conflicts. A rename keeps the value: a2 ends with "a".
    rig.Rename(*first, Key("a"), Key("a2"));
    rig.Delete(*first, Key("d"));
    rig.Put(*first, Key("e"), Value("e"));
    rig.Rename(*second, Key("b"), Key("b2"));
    rig.Delete(*second, Key("c"));
    // A key renamed twice over before any push travels as its last name.
    rig.Put(*second, Key("f"), Value("f"));
    rig.Rename(*second, Key("f"), Key("f2"));
    rig.Rename(*second, Key("f2"), Key("f3"));
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    rig.Synchronize(*first);

    ExpectConverged();
    const std::map<std::string, std::string> expected = {
        {Key("a2").ToString(), Value("a").ToString()},
        {Key("b2").ToString(), Value("b").ToString()},
        {Key("e").ToString(), Value("e").ToString()},
        {Key("f3").ToString(), Value("f").ToString()},
    };
    // Equality of the whole map also proves that the old names a, b, f and f2 are gone.
    EXPECT_EQ(rig.LiveView(rig.Hub()), expected);
}

TEST_P(NodeZeroSyncTest, ARenameOfAMissingKeyIsRefusedAndChangesNothing)
{
    rig.Put(*first, Key("a"), Value("1"));
    rig.Synchronize(*first);
    const auto before = rig.LiveView(*first);
    try
    {
        // The target a exists on purpose: a rename that touched its target before checking the
        // source would show up as a changed view.
        rig.Rename(*first, Key("absent"), Key("a"));
        ADD_FAILURE() << "the rename was accepted";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_EQ(std::string(error.what()),
                  "No live value to rename at " + Key("absent").ToString());
    }
    EXPECT_EQ(rig.LiveView(*first), before);
    // Synchronising after the refusal shows that it left nothing behind to be pushed to the other
    // nodes.
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    ExpectConverged();
    EXPECT_EQ(rig.LiveView(rig.Hub()), before);
}

// The default rule lets the higher version win, node 2's over node 1's, whichever client pushes
// first and so settles the conflict at home; a delete wins over a put wherever it was made.
TEST_P(NodeZeroSyncTest, BothClientsSettleTheSameConflictTheSameWay)
{
    for (const char* name : {"x", "y", "gone1", "gone2"})
    {
        rig.Put(*first, Key(name), Value("base"));
    }
    rig.Synchronize(*first);
    rig.Synchronize(*second);

    rig.Put(*first, Key("x"), Value("first"));
    rig.Put(*second, Key("x"), Value("second"));
    rig.Put(*first, Key("y"), Value("first"));
    rig.Put(*second, Key("y"), Value("second"));
    // The delete is made once on each side: node 1 deletes gone1, node 2 deletes gone2. Both keys
    // must vanish, although for gone1 the put comes from the node that wins between two puts.
    rig.Delete(*first, Key("gone1"));
    rig.Put(*second, Key("gone1"), Value("second"));
    rig.Put(*first, Key("gone2"), Value("first"));
    rig.Delete(*second, Key("gone2"));

    // x: node 1 pushes first, node 2 settles it; y: the other way round.
    rig.Synchronize(*first);
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    // The first round has already settled y, so these puts start a new conflict. Now the second
    // client pushes first and the first client settles it, giving up its own "first again" for
    // "second again".
    rig.Put(*second, Key("y"), Value("second again"));
    rig.Put(*first, Key("y"), Value("first again"));
    rig.Synchronize(*second);
    rig.Synchronize(*first);
    rig.Synchronize(*second);

    ExpectConverged();
    const std::map<std::string, std::string> expected = {
        {Key("x").ToString(), Value("second").ToString()},
        {Key("y").ToString(), Value("second again").ToString()},
    };
    EXPECT_EQ(rig.LiveView(rig.Hub()), expected);
}

} // namespace NodeZeroSyncTestLocal

namespace NodeZeroSyncTestLocal {

// In milliseconds: 60 * 60 * 1000.
constexpr std::int64_t Hour = 3'600'000;

// Records the notifications in order, so a test can check their number and their sequence with one
// comparison.
class CountingObserver final : public CallableActor<StaleMetadataObserver>
{
public:
    void OnStaleMetadataDetected() override
    {
        events.push_back("detected");
        if (onDetected)
        {
            // Runs while the actor is still handling the notification, which lets a test step in
            // right after the detection.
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

    ~NodeZeroFullSyncTest() override
    {
        // Has to happen here: the system is a member of the base class and is destroyed after this
        // body. The reference is empty in a test that never called ObserveTheSecondClient.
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
        // Stays unsynchronised on the second client, so the full sync must tell a key that node 0
        // never had from one that node 0 has deleted.
        rig.Put(*second, Key("d"), Value("2"));
        // Four hours against a retention period of one.
        system.AdvanceTime(4 * Hour);
        // The scenario depends on this: while node 0 still held the deletion records, the second
        // client could learn of a and b from an ordinary pull.
        ASSERT_TRUE(rig.Hub().store.Keys(V3::RecordKind::Deleted).empty());
    }

    void ObserveTheSecondClient()
    {
        observerRef = system.CreateActorOf(system.GetDefaultDispatcher(), "Observer", [&] {
            auto made = std::make_unique<CountingObserver>();
            // The system takes ownership of the actor; this raw pointer is for reading its events
            // and setting its hook, and is good only while the actor lives.
            observer = made.get();
            return made;
        });
        system.RunUntilIdle();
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
        // The first client has not seen d yet. Without this run its view would lack d and the
        // comparison would fail.
        rig.Synchronize(*first);
        ExpectConverged();
    }

    ActorRef observerRef;
    CountingObserver* observer = nullptr;
};

TEST_P(NodeZeroFullSyncTest, AClientBehindTheHubsCollectionReconcilesItsKeysAndKeepsItsOwnChanges)
{
    LeaveTheSecondClientBehind();
    ObserveTheSecondClient();
    rig.Synchronize(*second);
    // Its first pull completed before it went away: only the end of the full sync clears.
    EXPECT_EQ(observer->events, (std::vector<std::string>{"detected", "cleared"}));
    ExpectTheSecondClientReconciled();
}

TEST_P(NodeZeroFullSyncTest, AFullSyncCutShortByARestartResumesWithTheStoredLimit)
{
    LeaveTheSecondClientBehind();
    ObserveTheSecondClient();
    // The run stops at its next check once the full sync has begun.
    observer->onDetected = [this] {
        // Sent without waiting, because this code runs inside an actor's message handler while the
        // system is already running.
        CallActorNoWait(0, second->synchronizer, &SynchronizerControl::SuspendSync);
    };
    rig.Synchronize(*second);
    ASSERT_TRUE(ActorsTest::Call(system, second->synchronizer,
                                 &V3::SynchronizerInternal::IsFullSyncModeActive));
    // Key a is still there, so the run stopped before it removed the keys that node 0 no longer
    // has.
    EXPECT_EQ(rig.LiveView(*second).count(Key("a").ToString()), 1u);

    rig.Restart(*second);
    // Asked before any new run, so the mode can only come from what outlived the restart, not from
    // a fresh detection.
    EXPECT_TRUE(ActorsTest::Call(system, second->synchronizer,
                                 &V3::SynchronizerInternal::IsFullSyncModeActive));
    rig.Synchronize(*second);
    ExpectTheSecondClientReconciled();
}

INSTANTIATE_TEST_SUITE_P(Backends, NodeZeroSyncTest,
                         ::testing::Values(NodeBackend::Memory, NodeBackend::Lmdb),
                         ::testing::PrintToStringParamName());
// GoogleTest treats the derived fixture as a suite of its own, so it needs its own instantiation
// and does not take over the values given to the base.
INSTANTIATE_TEST_SUITE_P(Backends, NodeZeroFullSyncTest,
                         ::testing::Values(NodeBackend::Memory, NodeBackend::Lmdb),
                         ::testing::PrintToStringParamName());

} // namespace NodeZeroSyncTestLocal
