/*
 * Drives the actor synchronisation primitives through scripts sent to one actor, and in one test
 * to two. A script that has to wait parks and lets the next message run, so a few calls in a row
 * create an owner and its waiters on a single thread. Each finished script adds a line to a shared
 * trace, and the tests compare that trace to see who was woken, in which order and with which
 * error. Time passes only when a test advances it.
 */
#include "Actors/ActorEvent.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/Barrier.h"
#include "Actors/CompletionSignal.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/Mutex.h"
#include "Actors/MutexMap.h"
#include "Actors/MutexNotLockedException.h"
#include "Actors/RemoveLock.h"
#include "Actors/Semaphore.h"
#include "Actors/SingleOperation.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SynchronisationTestsLocal {

namespace {
// Each test runs its primitives on one scripted actor of a single-threaded system: scripts are
// the actor's calls, interleaved only where they await.
class SynchronisationTest : public ::testing::Test
{
protected:
    // Runs in the constructor body, when system and the other members already exist.
    SynchronisationTest() { actor = Create("Owner"); }
    ActorRef Create(const std::string& name)
    {
        ActorRef created = system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                                [] { return std::make_unique<ScriptedActor>(); });
        // Lets the actor start before any script is sent to it.
        system.RunUntilIdle();
        return created;
    }
    // Sends a script to the actor and runs the actors until idle.
    void Run(std::function<void(ResumableActor&)> script, const ActorRef& target = nullptr)
    {
        (target ? target : actor)
            ->Tell(std::make_unique<ScriptMessage>(std::move(script)), nullptr);
        system.RunUntilIdle();
    }
    // Runs a script that records what the body threw, or "ok".
    void Try(const std::string& name, std::function<void(ResumableActor&)> body,
             const ActorRef& target = nullptr)
    {
        // Copies name and body into the script, because a parked script outlives this call.
        // Whatever the body itself captures by reference must live in the test.
        Run(
            [this, name, body](ResumableActor& self) {
                try
                {
                    body(self);
                    // Reached only when the body returns, so a name missing from the trace means
                    // that its script is still parked.
                    trace.push_back(name + " ok");
                }
                catch (const ExceptionWrapperBase& error)
                {
                    // The wrapper gives its text through GetWhat and other exceptions through
                    // what(). Both end in the same form, so the tests need not know which kind
                    // arrived.
                    trace.push_back(name + " failed: " + error.GetWhat());
                }
                catch (const std::exception& error)
                {
                    trace.push_back(name + " failed: " + error.what());
                }
            },
            target);
    }

    TestActorSystem system;
    ActorRef actor;
    std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;
} // namespace

TEST_F(SynchronisationTest, MutexPassesDirectlyToTheOldestWaiter)
{
    // The mutex needs its actor when it is built, so it is created inside a script but kept here,
    // where later scripts can reach it.
    std::optional<Mutex> mutex;
    Run([&](ResumableActor& self) { mutex.emplace(&self); });
    Try("first", [&](ResumableActor&) { mutex->Lock(); });
    Try("second", [&](ResumableActor&) { mutex->Lock(); });
    Try("third", [&](ResumableActor&) { mutex->Lock(); });
    // The second and third scripts are parked in Lock.
    EXPECT_EQ(trace, Trace{"first ok"});
    Run([&](ResumableActor&) {
        mutex->Unlock();
        // Handed over: never unlocked in between, though the new owner has not resumed yet.
        EXPECT_TRUE(mutex->IsLocked());
    });
    EXPECT_EQ(trace, (Trace{"first ok", "second ok"}));
    // The second owner gives the mutex to the third, and the next call releases it with nobody
    // left to take it.
    Run([&](ResumableActor&) { mutex->Unlock(); });
    Run([&](ResumableActor&) { mutex->Unlock(); });
    EXPECT_EQ(trace, (Trace{"first ok", "second ok", "third ok"}));
    EXPECT_FALSE(mutex->IsLocked());
    Try("unlocked", [&](ResumableActor&) { mutex->Unlock(); });
    // Unlocking a free mutex is an error, not a silent no-op.
    EXPECT_EQ(trace.back(), "unlocked failed: The mutex is not locked.");
}

TEST_F(SynchronisationTest, StoppedMutexWaiterHandsTheMutexOn)
{
    std::optional<Mutex> mutex;
    Run([&](ResumableActor& self) { mutex.emplace(&self); });
    Try("owner", [&](ResumableActor&) { mutex->Lock(); });
    Try("waiter", [&](ResumableActor&) { mutex->Lock(); });
    // Ends the waiter's Lock with an exception while the owner still holds the mutex. The unlock
    // that follows must not leave the mutex with the waiter that has already failed.
    actor->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    // The stopped actor's tasks still run through ActorHost when resumed: unlock from inside.
    ActorsTest::RunInActor<ScriptedActor>(system, actor, [&](ScriptedActor&) { mutex->Unlock(); });
    system.RunUntilIdle();
    EXPECT_EQ(trace, (Trace{"owner ok", "waiter failed: ActorStoppedException"}));
    EXPECT_FALSE(mutex->IsLocked()) << "a stopped waiter must not keep the mutex";
}

TEST_F(SynchronisationTest, MutexMapDropsKeysNobodyHolds)
{
    std::optional<MutexMap<int>> locks;
    Run([&](ResumableActor& self) { locks.emplace(&self); });
    Try("a", [&](ResumableActor&) { locks->AcquireLock(1); });
    Try("b", [&](ResumableActor&) { locks->AcquireLock(1); });
    Try("c", [&](ResumableActor&) { locks->AcquireLock(2); });
    // Key 2 is free, so its script passes the one still waiting for key 1. Keys do not block each
    // other.
    EXPECT_EQ(trace, (Trace{"a ok", "c ok"}));
    Run([&](ResumableActor&) { locks->ReleaseLock(1); });
    // Key 1 now belongs to "b" and key 2 to "c", so both entries remain. Each disappears with its
    // last release.
    EXPECT_EQ(locks->GetSize(), 2u) << "taken over by the waiter";
    Run([&](ResumableActor&) {
        locks->ReleaseLock(1);
        locks->ReleaseLock(2);
    });
    EXPECT_EQ(locks->GetSize(), 0u);
    Try("unknown", [&](ResumableActor&) { locks->ReleaseLock(3); });
    // A key without an entry is reported in the same way as an unlocked mutex.
    EXPECT_EQ(trace.back(), "unknown failed: The mutex is not locked.");
}

TEST_F(SynchronisationTest, EventFailureSticksWhileSetWakesLaterWaiters)
{
    std::optional<ActorEvent> event;
    Run([&](ResumableActor&) { event.emplace(false); });
    Try("early", [&](ResumableActor&) { event->Await(); });
    EXPECT_TRUE(trace.empty());
    Run([&](ResumableActor&) {
        event->Fail(std::make_exception_ptr(std::runtime_error("broken")));
    });
    // The failure is stored in the event, so a script that arrives afterwards gets it as well,
    // without waiting.
    Try("after failure", [&](ResumableActor&) { event->Await(); });
    EXPECT_EQ(trace, (Trace{"early failed: broken", "after failure failed: broken"}));

    // A future taken before Set completes with it; Await keeps rethrowing the failure.
    std::string fromFuture;
    Run([&](ResumableActor& self) {
        FutureRef<void> future = event->GetFuture();
        event->Set();
        self.Await(future);
        fromFuture = "completed";
    });
    EXPECT_EQ(fromFuture, "completed");
    Try("after set", [&](ResumableActor&) { event->Await(); });
    // Set completed the future but did not clear the stored failure.
    EXPECT_EQ(trace.back(), "after set failed: broken");
}

TEST_F(SynchronisationTest, SetEventStillPassesThroughTheMailbox)
{
    std::optional<ActorEvent> event;
    // The event is set from the start and tied to the actor's context.
    Run([&](ResumableActor& self) { event.emplace(ActorEvent::ForContext(&self, true)); });
    Run([&](ResumableActor& self) {
        FutureRef<void> future = event->GetFuture();
        // Ready means that the result exists, delivered that it has come through the actor's
        // mailbox. A future that is ready but not delivered still has to be awaited, and the await
        // then completes.
        trace.push_back(future->IsReady() ? "ready" : "not ready");
        trace.push_back(future->IsDelivered() ? "delivered" : "not delivered");
        self.Await(future);
        trace.push_back("awaited");
    });
    EXPECT_EQ(trace, (Trace{"ready", "not delivered", "awaited"}));
}

TEST_F(SynchronisationTest, RemoveLockWaitsForRunningOperations)
{
    std::optional<RemoveLock> lock;
    Run([&](ResumableActor& self) { lock.emplace(RemoveLock::ForContext(&self)); });
    // With no operation running, Close has nothing to wait for and returns at once.
    Try("idle close", [&](ResumableActor&) { lock->Close(); });
    EXPECT_EQ(trace, Trace{"idle close ok"});
    EXPECT_FALSE(lock->Acquire());

    // Replaces the closed lock with a new one, as Acquire on the old one now returns false.
    Run([&](ResumableActor& self) { lock.emplace(RemoveLock::ForContext(&self)); });
    Run([&](ResumableActor&) {
        // Two successful acquires need two releases before Close can return.
        EXPECT_TRUE(lock->Acquire());
        EXPECT_TRUE(lock->Acquire());
    });
    Try("close", [&](ResumableActor&) { lock->Close(); });
    EXPECT_TRUE(lock->IsClosed());
    // The lock refuses new operations as soon as Close is called, even while Close itself is still
    // waiting. Otherwise new work could hold it up without end.
    EXPECT_FALSE(lock->Acquire());
    Run([&](ResumableActor&) { lock->Release(); });
    EXPECT_EQ(trace.size(), 1u) << "one operation still runs";
    Run([&](ResumableActor&) { lock->Release(); });
    EXPECT_EQ(trace.back(), "close ok");
}

TEST_F(SynchronisationTest, BarrierWaitsOnlyForTicketsIssuedBeforeIt)
{
    std::optional<Barrier> barrier;
    std::vector<std::uint64_t> tickets;
    Run([&](ResumableActor& self) {
        barrier.emplace(&self);
        for (int i = 0; i < 3; ++i)
        {
            tickets.push_back(barrier->Acquire());
        }
    });
    EXPECT_EQ(tickets, (std::vector<std::uint64_t>{1, 2, 3}));
    // Waits for tickets 1, 2 and 3, the ones outstanding now. Ticket 4 is issued afterwards and
    // does not concern this waiter.
    Try("waiter", [&](ResumableActor&) { barrier->Await(); });
    Run([&](ResumableActor&) { tickets.push_back(barrier->Acquire()); });
    // Tickets may come back in any order. After 2 and then 1, ticket 3 alone still holds the
    // waiter.
    Run([&](ResumableActor&) { barrier->Release(2); });
    EXPECT_TRUE(trace.empty()) << "woken before ticket 1 was released";
    Run([&](ResumableActor&) { barrier->Release(1); });
    EXPECT_TRUE(trace.empty()) << "woken before ticket 3 was released";
    // Starts when 3 and 4 are outstanding, so it needs both, while the first waiter is freed by 3
    // alone.
    Try("later waiter", [&](ResumableActor&) { barrier->Await(); });
    Run([&](ResumableActor&) { barrier->Release(3); });
    EXPECT_EQ(trace, Trace{"waiter ok"}) << "ticket 4 must not hold the first waiter";
    Run([&](ResumableActor&) { barrier->Release(4); });
    EXPECT_EQ(trace, (Trace{"waiter ok", "later waiter ok"}));
    // With every ticket returned, Await does not wait.
    Try("no tickets", [&](ResumableActor&) { barrier->Await(); });
    EXPECT_EQ(trace.back(), "no tickets ok");

    Run([&](ResumableActor&) { barrier->Acquire(); });
    Try("failed", [&](ResumableActor&) { barrier->Await(); });
    Run([&](ResumableActor&) {
        barrier->Fail(std::make_exception_ptr(std::runtime_error("aborted")));
    });
    EXPECT_EQ(trace.back(), "failed failed: aborted");
    // Fail wakes the waiter with the error and also drops the ticket that was never released.
    EXPECT_EQ(barrier->GetOutstandingCount(), 0u);
}

TEST_F(SynchronisationTest, SemaphoreServesWaitersStrictlyInOrder)
{
    std::optional<Semaphore> semaphore;
    int depleted = 0;
    Run([&](ResumableActor& self) { semaphore.emplace(&self, 2, [&] { ++depleted; }); });
    // Asks for 3 when 2 are available, so it parks. The next script wants only 1, which is there,
    // but it must queue behind this one, or a stream of small requests could starve a large one.
    Try("wants 3", [&](ResumableActor&) { semaphore->AwaitAcquire(3); });
    Try("wants 1", [&](ResumableActor&) { semaphore->AwaitAcquire(1); });
    EXPECT_TRUE(trace.empty()) << "the waiter for 1 overtook the waiter for 3";
    EXPECT_EQ(semaphore->TryAcquire(1, false), 0u) << "nothing is available while others wait";
    Run([&](ResumableActor&) { semaphore->Release(1); });
    EXPECT_EQ(trace, Trace{"wants 3 ok"});
    // The release makes 2 + 1 = 3, the first waiter takes all of them, and reaching 0 calls the
    // depletion callback. The next release goes straight to the waiter for 1 and depletes it
    // again.
    EXPECT_EQ(depleted, 1);
    Run([&](ResumableActor&) { semaphore->Release(1); });
    EXPECT_EQ(trace, (Trace{"wants 3 ok", "wants 1 ok"}));
    EXPECT_EQ(depleted, 2);

    Try("rejected", [&](ResumableActor&) { semaphore->AwaitAcquire(1); });
    Run([&](ResumableActor&) {
        // Returns how many waiters were rejected, and each of them receives the given exception.
        EXPECT_EQ(semaphore->RejectWaiting(InvalidStateException("closing")), 1u);
    });
    EXPECT_EQ(trace.back(), "rejected failed: closing");
}

TEST_F(SynchronisationTest, SemaphoreTryAcquireTakesPartiallyOnlyWhenAsked)
{
    std::optional<Semaphore> semaphore;
    int depleted = 0;
    Run([&](ResumableActor& self) { semaphore.emplace(&self, 3, [&] { ++depleted; }); });
    // All or nothing: 5 cannot be had from 3, so nothing is taken and the callback stays silent.
    EXPECT_EQ(semaphore->TryAcquire(5, false), 0u);
    EXPECT_EQ(depleted, 0);
    // With partial taking allowed, the same request gets the 3 that exist, which empties the
    // semaphore and calls the callback.
    EXPECT_EQ(semaphore->TryAcquire(5, true), 3u);
    EXPECT_EQ(depleted, 1);
    EXPECT_EQ(semaphore->GetAvailable(), 0u);
    // Releases more than the initial 3, and all 4 can be taken afterwards. The starting count is
    // no upper limit.
    semaphore->Release(4);
    EXPECT_EQ(semaphore->TryAcquire(4, false), 4u);
    EXPECT_EQ(depleted, 2);
}

TEST_F(SynchronisationTest, SingleOperationStopRejectsWaitersAndAwaitsTheRunningOne)
{
    std::optional<SingleOperation> operation;
    Run([&](ResumableActor&) { operation.emplace(); });
    // The first AwaitBegin starts the operation and returns. The next two park, since only one may
    // run at a time.
    Try("running", [&](ResumableActor&) { operation->AwaitBegin(); });
    Try("waiting 1", [&](ResumableActor&) { operation->AwaitBegin(); });
    Try("waiting 2", [&](ResumableActor&) { operation->AwaitBegin(); });
    EXPECT_TRUE(operation->IsRunning());
    // Fails the parked waiters at once but parks itself until the running operation calls End, so
    // "stop ok" is not in the trace yet.
    Try("stop", [&](ResumableActor&) { operation->Stop(); });
    EXPECT_TRUE(operation->IsStopping());
    Try("late", [&](ResumableActor&) { operation->AwaitBegin(); });
    EXPECT_EQ(trace,
              (Trace{"running ok", "waiting 1 failed: Operation stopping.",
                     "waiting 2 failed: Operation stopping.", "late failed: Operation stopping."}));
    Run([&](ResumableActor&) { operation->End(); });
    EXPECT_EQ(trace.back(), "stop ok");
    EXPECT_FALSE(operation->IsRunning());
    // End clears the stopping state too, which lets the object be used again: an idle Stop
    // returns, and a new operation can begin after it.
    EXPECT_FALSE(operation->IsStopping());
    Try("idle stop", [&](ResumableActor&) { operation->Stop(); });
    Try("again", [&](ResumableActor&) { operation->AwaitBegin(); });
    EXPECT_EQ(trace.back(), "again ok");
}

TEST_F(SynchronisationTest, CompletionSignalWakesWaitersOfSeveralActors)
{
    ActorRef other = Create("Other");
    // Built without an actor, because scripts of different actors wait on it.
    CompletionSignal signal;
    Try("owner", [&](ResumableActor&) { signal.Await(); });
    Try(
        "other", [&](ResumableActor&) { signal.Await(); }, other);
    Try("owner again", [&](ResumableActor&) { signal.Await(); });
    // Sent from the other actor, yet it wakes the oldest waiter, which belongs to the owner. The
    // notifier and the woken script need not share an actor.
    Run([&](ResumableActor&) { signal.NotifyOne(); }, other);
    EXPECT_EQ(trace, Trace{"owner ok"});
    Run([&](ResumableActor&) { signal.NotifyAll(); });
    // Each actor resumes when its own mailbox gets its turn.
    std::sort(trace.begin() + 1, trace.end());
    EXPECT_EQ(trace, (Trace{"owner ok", "other ok", "owner again ok"}));
    EXPECT_FALSE(signal.HasWaiters());
    // A notification with nobody waiting must pass without effect on the finished scripts.
    Run([&](ResumableActor&) { signal.NotifyOne(); });
}

TEST_F(SynchronisationTest, SleepFollowsTheVirtualClockAndZeroStillParks)
{
    Run([&](ResumableActor& self) {
        self.Sleep(100);
        trace.push_back("slept at " + std::to_string(system.Now()));
    });
    // The sleep began at time 0, so 99 is one short and the next step of 1 wakes it at exactly
    // 100.
    system.AdvanceTime(99);
    EXPECT_TRUE(trace.empty());
    system.AdvanceTime(1);
    EXPECT_EQ(trace, Trace{"slept at 100"});

    // Uses Tell instead of Run, so that both messages are in the mailbox before the actors run.
    // Run would finish the first script before the second was sent.
    actor->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                    // Even a sleep of 0 parks the script and resumes it through the mailbox,
                    // behind the message already waiting there. That is why "next" precedes
                    // "zero".
                    self.Sleep(0);
                    trace.push_back("zero");
                }),
                nullptr);
    actor->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) { trace.push_back("next"); }),
                nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(trace, (Trace{"slept at 100", "next", "zero"}));
}

TEST_F(SynchronisationTest, WaitersOfAStoppedActorResumeWithActorStopped)
{
    std::optional<ActorEvent> event;
    Run([&](ResumableActor&) { event.emplace(false); });
    Try("waiter", [&](ResumableActor&) { event->Await(); });
    // The event is still unset, so only the stop can end the wait.
    actor->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(trace, Trace{"waiter failed: ActorStoppedException"});
    // A stopped actor can no longer be found by name, though the test's own reference remains
    // usable.
    EXPECT_EQ(system.GetActor("Owner"), nullptr);
    // Setting the event later wakes nobody twice.
    ActorsTest::RunInActor<ScriptedActor>(system, actor, [&](ScriptedActor&) { event->Set(); });
    system.RunUntilIdle();
    // Still a single entry: the waiter was resumed once, by the stop, and the later Set did not
    // reach it.
    EXPECT_EQ(trace, Trace{"waiter failed: ActorStoppedException"});
}

} // namespace SynchronisationTestsLocal
