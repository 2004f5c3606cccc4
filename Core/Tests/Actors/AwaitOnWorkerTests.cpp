#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/AwaitOnWorker.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Actors/WorkerPoolActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/OneCoreScope.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace AwaitOnWorkerTestsLocal {

ActorRef StartScripted(ActorSystem& system, const std::string& name)
{
    return system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                [] { return std::make_unique<ScriptedActor>(); });
}

void Tell(const ActorRef& actor, std::function<void(ResumableActor&)> script)
{
    actor->Tell(std::make_unique<ScriptMessage>(std::move(script)), nullptr);
}

} // namespace AwaitOnWorkerTestsLocal

using namespace AwaitOnWorkerTestsLocal;

TEST(AwaitOnWorkerTest, TheActorServesOthersWhileTheWorkRunsAndFailuresComeBack)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    const ActorRef actor = StartScripted(system, "Copier");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> working;
    std::promise<std::string> outcome;
    Tell(actor, [&](ResumableActor&) {
        AwaitOnWorker(system, [&] {
            working.set_value();
            released.wait();
        });
        try
        {
            AwaitOnWorker(system, [] { THROW_EXCEPTION(InvalidStateException("copy failed")); });
            outcome.set_value("no failure");
        }
        catch (const ExceptionWrapper<InvalidStateException>& error)
        {
            outcome.set_value(error.GetWhat());
        }
    });
    working.get_future().wait();
    // Served while the first work still holds its worker: the wait below would never end if
    // the work ran on the actor.
    std::promise<void> served;
    Tell(actor, [&](ResumableActor&) { served.set_value(); });
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
    EXPECT_EQ(outcome.get_future().get(), "copy failed");
    system.Stop(5);
}

// The work writes into the caller's frame: a stop that ends the wait must not let the frame go
// before the work is done, nor run a work that has not started.
TEST(AwaitOnWorkerTest, AStopWaitsForRunningWorkAndDropsWorkNotStarted)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    const ActorRef actor = StartScripted(system, "Copier");
    std::promise<void> started;
    std::atomic<bool> release{false};
    std::promise<std::string> unwoundWith;
    Tell(actor, [&](ResumableActor&) {
        std::string frame = "before";
        struct Witness
        {
            ~Witness() { unwound.set_value(frame); }
            std::promise<std::string>& unwound;
            const std::string& frame;
        } witness{unwoundWith, frame};
        AwaitOnWorker(system, [&] {
            started.set_value();
            while (!release.load())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            frame = "written";
        });
    });
    started.get_future().wait();
    std::thread stopper([&] { system.StopActor(actor, 5); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    stopper.join();
    EXPECT_EQ(unwoundWith.get_future().get(), "written");

    // Single-threaded: the stop comes before any worker runs, and the work never does.
    TestActorSystem manual;
    const ActorRef waiting = StartScripted(manual, "Waiting");
    manual.RunUntilIdle();
    bool ran = false;
    std::string outcome;
    Tell(waiting, [&](ResumableActor&) {
        try
        {
            AwaitOnWorker(manual, [&] { ran = true; });
            outcome = "returned";
        }
        catch (const ActorStoppedException&)
        {
            outcome = "stopped";
        }
    });
    manual.RunOneBatch();
    manual.StopActor(waiting, 1);
    manual.RunUntilIdle();
    EXPECT_EQ(outcome, "stopped");
    EXPECT_FALSE(ran);
    system.Stop(5);
}

// Alone on the dispatcher, a wait for work beside the actor wakes no other thread: the pool, the
// worker and the resumed caller each take the thread the one before hands on as its turn ends,
// and the worker the caller's last call freed serves the next.
TEST(AwaitOnWorkerTest, WorkAloneStaysOnTheCallersThreadWithOneWorker)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    const ActorRef actor = StartScripted(system, "Copier");
    // The first call creates the worker, whose start wakes a thread of its own.
    std::promise<void> started;
    Tell(actor, [&](ResumableActor&) {
        AwaitOnWorker(system, [] {});
        started.set_value();
    });
    started.get_future().wait();
    // Let the threads park, so that none still busy with the starts takes a host by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int ranElsewhere = 0;
    int resumedElsewhere = 0;
    std::promise<void> done;
    Tell(actor, [&](ResumableActor&) {
        for (int call = 0; call < 500; ++call)
        {
            const std::thread::id here = std::this_thread::get_id();
            AwaitOnWorker(system, [&] { ranElsewhere += std::this_thread::get_id() != here; });
            resumedElsewhere += std::this_thread::get_id() != here;
        }
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_EQ(ranElsewhere, 0);
    EXPECT_EQ(resumedElsewhere, 0);
    EXPECT_EQ(
        ActorsTest::SendActorTask<WorkerPoolActor>(
            system.GetWorkerPool(), [](WorkerPoolActor& pool) { return pool.GetChildCount(); })
            .get(),
        1u);
    system.Stop(5);
}

// The worker answers the caller itself: when its query is lost with the worker, the caller is
// failed rather than left waiting, and the pool goes on serving calls.
TEST(AwaitOnWorkerTest, AWorkerStoppedBeforeItRunsTheWorkFailsTheCaller)
{
    TestActorSystem system;
    const ActorRef actor = StartScripted(system, "Caller");
    system.RunUntilIdle();
    ActorRef worker;
    Tell(actor, [&](ResumableActor&) {
        AwaitOnWorker(system, [&] { worker = CurrentActor()->GetSelf().lock(); });
    });
    system.RunUntilIdle();
    ASSERT_TRUE(worker);
    bool ran = false;
    std::string outcome;
    Tell(actor, [&](ResumableActor&) {
        try
        {
            AwaitOnWorker(system, [&] { ran = true; });
            outcome = "returned";
        }
        catch (const ActorStoppedException&)
        {
            outcome = "stopped";
        }
    });
    // The caller's script, then the pool, which hands the work to the idle worker; the stop
    // overtakes it there.
    system.RunOneBatch();
    system.RunOneBatch();
    system.StopActor(worker, 10, 1);
    system.RunUntilIdle();
    EXPECT_FALSE(ran);
    EXPECT_EQ(outcome, "stopped");
}

// A large copy goes to a worker while other callers want the actor: a message waits, or one
// arrived while the last copy ran on the actor (callers taking turns), or another copy runs
// beside it already. A small copy, or a large one with nobody waiting, runs on the actor.
TEST(AwaitOnWorkerTest, ACopyLeavesTheActorOnlyWhenLargeAndOthersWantIt)
{
    if (CoresScope::Available() < 2)
    {
        GTEST_SKIP() << "on one core every copy stays on the actor";
    }
    TestActorSystem system;
    const ActorRef actor = StartScripted(system, "Copier");
    system.RunUntilIdle();
    ActorCopier copier;
    std::vector<std::string> ranOn;
    // Sends a script that copies `bytes` bytes and notes where the copy ran.
    const auto copy = [&](std::size_t bytes, std::function<void()> during = {}) {
        Tell(actor, [&, bytes, during](ResumableActor& self) {
            copier.Copy(system, bytes, [&, during] {
                ranOn.push_back(CurrentActor() == &self ? "actor" : "worker");
                if (during)
                {
                    during();
                }
            });
        });
    };
    const auto idle = [] {};
    copy(OffActorCopyMinimum);
    system.RunUntilIdle();
    copy(OffActorCopyMinimum - 1);
    Tell(actor, [](ResumableActor&) {});
    system.RunUntilIdle();
    // A message waits behind the copy.
    copy(OffActorCopyMinimum);
    Tell(actor, [](ResumableActor&) {});
    system.RunUntilIdle();
    // A message arrives while the copy runs on the actor: the next copy leaves it, and the one
    // after, with nobody waiting any more, stays.
    copy(OffActorCopyMinimum, [&] { Tell(actor, [](ResumableActor&) {}); });
    system.RunUntilIdle();
    copy(OffActorCopyMinimum);
    system.RunUntilIdle();
    copy(OffActorCopyMinimum);
    system.RunUntilIdle();
    // Two copies at once: the second is served while the first runs beside the actor.
    copy(OffActorCopyMinimum);
    Tell(actor, [](ResumableActor&) {});
    copy(OffActorCopyMinimum, idle);
    system.RunUntilIdle();
    EXPECT_EQ(ranOn, (std::vector<std::string>{"actor", "actor", "worker", "actor", "worker",
                                               "actor", "worker", "worker"}));
}

// A copier made on one usable core copies on the actor even while a message waits, which the
// same calls on more cores send to a worker.
TEST(AwaitOnWorkerTest, ACopierMadeOnOneCoreNeverLeavesTheActor)
{
    if (CoresScope::Available() < 2)
    {
        GTEST_SKIP() << "needs two cores to compare";
    }
    TestActorSystem system;
    const ActorRef actor = StartScripted(system, "Copier");
    system.RunUntilIdle();
    std::vector<std::string> ranOn;
    const auto copyWithOneWaiting = [&](ActorCopier& copier) {
        Tell(actor, [&](ResumableActor& self) {
            copier.Copy(system, OffActorCopyMinimum,
                        [&] { ranOn.push_back(CurrentActor() == &self ? "actor" : "worker"); });
        });
        Tell(actor, [](ResumableActor&) {});
        system.RunUntilIdle();
    };
    ActorCopier several;
    std::optional<ActorCopier> one;
    {
        const OneCoreScope oneCore;
        one.emplace();
    }
    copyWithOneWaiting(several);
    copyWithOneWaiting(*one);
    EXPECT_EQ(ranOn, (std::vector<std::string>{"worker", "actor"}));
}
