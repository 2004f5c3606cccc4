#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/AwaitOnWorker.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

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

// A copy goes to a worker only when it is large and a message waits for the actor: otherwise the
// hand-off would only delay the call.
TEST(AwaitOnWorkerTest, ACopyLeavesTheActorOnlyWhenLargeAndAMessageWaits)
{
    TestActorSystem system;
    const ActorRef actor = StartScripted(system, "Copier");
    system.RunUntilIdle();
    struct Case
    {
        std::size_t bytes;
        bool messageWaits;
        bool onWorker;
    };
    for (const Case& test :
         {Case{OffActorCopyMinimum, true, true}, Case{OffActorCopyMinimum, false, false},
          Case{OffActorCopyMinimum - 1, true, false}})
    {
        std::string ranOn;
        Tell(actor, [&](ResumableActor& self) {
            CopyBesideActor(system, test.bytes,
                            [&] { ranOn = CurrentActor() == &self ? "actor" : "worker"; });
        });
        if (test.messageWaits)
        {
            Tell(actor, [](ResumableActor&) {});
        }
        system.RunUntilIdle();
        EXPECT_EQ(ranOn, test.onWorker ? "worker" : "actor")
            << test.bytes << (test.messageWaits ? " with" : " without") << " a message waiting";
    }
}
