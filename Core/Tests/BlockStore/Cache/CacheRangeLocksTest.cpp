/*
 * Exercises the block range locks through fibers of one scripted actor. Each holder runs as a
 * message handler that takes a guard, records its name and parks on its own event, so several
 * holders and waiters can be suspended at once. The test body steps them one at a time and reads
 * the recorded names and the lock table between steps.
 */
#include "BlockStore/Cache/CacheRangeLocks.h"

#include "Actors/ActorEvent.h"
#include "Actors/ActorStoppedException.h"
#include "Common/LogCapture.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CacheRangeLocksTestLocal {

using namespace BlockStore;

// The first two ids share a file and differ only in the second constructor argument; the third
// differs in the file id. A lock on one must not block the others.
const ExtendedObjectId live(FileId(1, 7));
const ExtendedObjectId snapshot7(FileId(1, 7), 7);
const ExtendedObjectId other(FileId(2, 7));

enum class Table
{
    Frontend,
    Backend,
};

// Lock holders on the cache actor's fibers: each takes its lock, notes that it holds it and keeps
// it until the test releases it.
class CacheRangeLocksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        // The locks are built on the actor itself, because they take a pointer to it.
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [this](ScriptedActor& self) {
            locks = std::make_unique<CacheRangeLocks>(&self);
        });
    }

    void TearDown() override
    {
        if (stopped)
        {
            return;
        }
        // Setting the events and destroying them need separate visits to the actor: a woken fiber
        // still has to pass its Await, erase its name and drop its guard, which uses both the
        // event and the locks. A fiber still waiting for its lock finds its event already set once
        // it gets that far.
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [this](ScriptedActor&) {
            for (auto& [name, event] : releases)
            {
                event->Set();
            }
        });
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [this](ScriptedActor&) {
            releases.clear();
            locks.reset();
        });
    }

    // Starts a holder; returns whether it holds its lock once the actor is idle.
    bool Start(const std::string& name, const ExtendedObjectId& id, BlockInterval range,
               Table table = Table::Frontend)
    {
        actor->Tell(
            std::make_unique<ScriptMessage>([this, name, id, range, table](ResumableActor& self) {
                // Registered before locking, so that TearDown can also release a holder that is
                // still waiting for its lock. A name must not be reused while its holder runs,
                // since that would destroy the event it waits on.
                releases[name] = std::make_unique<ActorEvent>(ActorEvent::ForContext(&self));
                ActorEvent* release = releases[name].get();
                try
                {
                    AwaitableBlockRangeGuard guard = table == Table::Frontend
                                                         ? locks->LockFrontend(id, range)
                                                         : locks->LockBackend(id, range);
                    held.push_back(name);
                    release->Await();
                    // Skipped when the Await throws, so a holder ended by the actor's stop stays
                    // listed. The guard itself goes at the end of the try block, after this line.
                    held.erase(std::find(held.begin(), held.end(), name));
                }
                catch (const ActorStoppedException&)
                {
                    // Reached from either wait, the one for the lock or the one for the release.
                    stoppedWhileWaiting.push_back(name);
                    throw;
                }
            }),
            nullptr);
        system.RunUntilIdle();
        return Holds(name);
    }

    void Release(const std::string& name)
    {
        // The name must have been started: for an unknown one, operator[] would insert a null
        // event.
        ActorsTest::RunInActor<ScriptedActor>(
            system, actor, [this, name](ScriptedActor&) { releases[name]->Set(); });
    }

    bool Holds(const std::string& name) const
    {
        return std::find(held.begin(), held.end(), name) != held.end();
    }

    TestActorSystem system;
    ActorRef actor;
    std::unique_ptr<CacheRangeLocks> locks;
    std::map<std::string, std::unique_ptr<ActorEvent>> releases;
    std::vector<std::string> held;
    std::vector<std::string> stoppedWhileWaiting;
    bool stopped = false;
};

TEST_F(CacheRangeLocksTest, OnlyOverlappingRangesOfTheSameObjectAndTableWait)
{
    // Ranges are half-open, so [0, 4) and [4, 8) touch without overlapping and both are granted.
    ASSERT_TRUE(Start("low", live, {0, 4}));
    ASSERT_TRUE(Start("high", live, {4, 8}));

    struct Case
    {
        ExtendedObjectId id;
        BlockInterval range;
        Table table;
        bool waits;
    };
    // Only held ranges block. {8, 9} is granted although the earlier case {2, 100}, still waiting,
    // covers it. {4, 4} is empty and meets nothing.
    const std::vector<Case> cases = {
        {live, {3, 5}, Table::Frontend, true},       {live, {0, 1}, Table::Frontend, true},
        {live, {7, 8}, Table::Frontend, true},       {live, {2, 100}, Table::Frontend, true},
        {live, {8, 9}, Table::Frontend, false},      {live, {4, 4}, Table::Frontend, false},
        {snapshot7, {0, 8}, Table::Frontend, false}, {other, {0, 8}, Table::Frontend, false},
        {live, {0, 8}, Table::Backend, false},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        const std::string name = "case" + std::to_string(index++);
        EXPECT_EQ(Start(name, c.id, c.range, c.table), !c.waits)
            << c.id << " " << c.range << " " << static_cast<int>(c.table);
        // Waiters hold on until the two locks go; the others let go at once.
        if (!c.waits)
        {
            Release(name);
        }
    }

    // Releasing "low" lets every waiter that overlaps only it run.
    Release("low");
    EXPECT_TRUE(Holds("case1"));
    // [3, 5) still meets "high" at block 4.
    EXPECT_FALSE(Holds("case0"));
    EXPECT_FALSE(Holds("case2"));
}

TEST_F(CacheRangeLocksTest, WaitersWakeTogetherAndTheLoserWaitsAgain)
{
    ASSERT_TRUE(Start("first", live, {0, 4}));
    EXPECT_FALSE(Start("second", live, {1, 3}));
    EXPECT_FALSE(Start("third", live, {2, 4}));
    // Both count as waiters; they also overlap each other at block 2, so they can't both be
    // granted later.
    EXPECT_EQ(locks->GetFrontendTable().GetWaiterCount(live), 2u);

    Release("first");
    // Both woke; one took the range, the other found it locked again and waits on.
    EXPECT_NE(Holds("second"), Holds("third"));
    EXPECT_EQ(locks->GetFrontendTable().GetWaiterCount(live), 1u);

    // Either waiter may win, so the test takes the order from the outcome.
    const std::string winner = Holds("second") ? "second" : "third";
    const std::string loser = winner == "second" ? "third" : "second";
    Release(winner);
    EXPECT_TRUE(Holds(loser));
    EXPECT_EQ(locks->GetFrontendTable().GetWaiterCount(live), 0u);
}

TEST_F(CacheRangeLocksTest, AnObjectLeavesTheTableOnlyWithoutLocksAndWaiters)
{
    ASSERT_TRUE(Start("a", live, {0, 4}));
    EXPECT_FALSE(Start("b", live, {0, 4}));
    // Counts objects, not locks: a holder and a waiter on one id make one entry.
    EXPECT_EQ(locks->GetFrontendTable().GetObjectCount(), 1u);

    // "a" goes while "b" waits: the entry stays for "b", which then holds the range.
    Release("a");
    EXPECT_TRUE(Holds("b"));
    EXPECT_EQ(locks->GetFrontendTable().GetObjectCount(), 1u);
    Release("b");
    EXPECT_EQ(locks->GetFrontendTable().GetObjectCount(), 0u);

    // An empty range enters nothing.
    ASSERT_TRUE(Start("empty", live, {5, 5}));
    // The holder is still parked with its guard here, yet the table stays empty.
    EXPECT_EQ(locks->GetFrontendTable().GetObjectCount(), 0u);
    EXPECT_FALSE(locks->GetFrontendTable().IsLocked(live, {0, 10}));
}

TEST_F(CacheRangeLocksTest, AWaitEndedByTheActorsStopHoldsNothingAndLeavesNothing)
{
    ASSERT_TRUE(Start("holder", live, {0, 4}));
    EXPECT_FALSE(Start("waiter", live, {2, 6}));
    system.StopActor(actor, 1);
    stopped = true;
    // The holder's wait for its release ended too, which dropped its guard; the waiter got no
    // lock, and neither left an entry behind.
    EXPECT_EQ(stoppedWhileWaiting.size(), 2u);
    // "holder" remains because the exception bypassed the erase in Start, so this shows who ever
    // got a lock, not who has one now. "waiter" was never added.
    EXPECT_EQ(held, std::vector<std::string>{"holder"});
    EXPECT_EQ(locks->GetFrontendTable().GetObjectCount(), 0u);
    // TearDown returns early after a stop, so the events are dropped here.
    releases.clear();
}

TEST_F(CacheRangeLocksTest, LockingAndReleasingAreLoggedAtDebugLevel)
{
    {
        // The inner scope ends this Debug capture before the Info one below begins.
        LogCapture capture("", LogLevel::Debug);
        ASSERT_TRUE(Start("empty", live, {3, 3}));
        // Even an empty range, which adds no table entry, is logged when locked and unlocked.
        EXPECT_TRUE(
            capture.Contains(LogLevel::Debug, "] LOCKED block range id=(1:7), range=(3, 3)"));
        Release("empty");
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "] UNLOCKING block range"));
    }
    LogCapture quiet("", LogLevel::Info);
    ASSERT_TRUE(Start("quiet", live, {0, 2}));
    Release("quiet");
    EXPECT_FALSE(quiet.Contains(LogLevel::Debug, "block range"));
}

} // namespace CacheRangeLocksTestLocal
