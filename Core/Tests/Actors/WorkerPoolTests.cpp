/*
 * Tests running plain functions on pooled worker actors and awaiting their results from a client
 * actor. A script queued on the client calls CallAsync, which hands the function to a worker and
 * returns a future that the script awaits. Nothing moves until the test runs the system until
 * idle, so the test decides which calls overlap. Worker names, child counts and captured warnings
 * then show how the pool grew and which worker it reused.
 */
#include "Actors/ActorHost.h"
#include "Actors/CallAsync.h"
#include "Actors/WorkerPoolActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
// The short name of the worker running the current function.
std::string CurrentWorker()
{
    // Must be evaluated inside the function passed to CallAsync; in the script itself the current
    // actor is the client.
    return ActorHost::ShortName(CurrentActor()->GetHost()->GetName());
}

class WorkerPoolTest : public ::testing::Test
{
protected:
    WorkerPoolTest()
    {
        client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                      [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }
    // Runs the script on the client without running the actors.
    void Script(std::function<void(ResumableActor&)> script)
    {
        // Returns before the script has run. Locals captured by reference must live until the
        // following RunUntilIdle has finished the script.
        client->Tell(std::make_unique<ScriptMessage>(std::move(script)), nullptr);
    }

    TestActorSystem system;
    ActorRef client;
};
} // namespace

TEST_F(WorkerPoolTest, BusyWorkersAddWorkersAndTheLastFreedIsReusedFirst)
{
    ASSERT_TRUE(system.GetWorkerPool());
    EXPECT_EQ(system.GetActor("WorkerPool"), system.GetWorkerPool());
    std::vector<std::string> ranOn;
    // Both sent before any worker runs: the second finds the first worker busy.
    Script([&](ResumableActor& self) {
        // Both calls are made before the first Await. Awaiting the first one straight away would
        // free its worker, and the second would not need another.
        FutureRef<std::string> first = CallAsync(system, [] { return CurrentWorker(); });
        FutureRef<std::string> second = CallAsync(system, [] { return CurrentWorker(); });
        ranOn.push_back(self.Await(first));
        ranOn.push_back(self.Await(second));
    });
    system.RunUntilIdle();
    EXPECT_EQ(ranOn, (std::vector<std::string>{"WorkerActor1", "WorkerActor2"}));
    // The second worker's reply reached the pool last.
    Script([&](ResumableActor& self) {
        ranOn.push_back(self.Await(CallAsync(system, [] { return CurrentWorker(); })));
    });
    system.RunUntilIdle();
    ASSERT_EQ(ranOn.size(), 3u);
    // Both workers are free now, and the pool takes the one freed last. The child count of 2 below
    // confirms that no third worker was created for this call.
    EXPECT_EQ(ranOn[2], "WorkerActor2");
    EXPECT_EQ(ActorsTest::RunInActor<WorkerPoolActor>(
                  system, system.GetWorkerPool(),
                  [](WorkerPoolActor& pool) { return pool.GetChildCount(); }),
              2u);
}

TEST_F(WorkerPoolTest, OutcomesReachTheCallerUnchanged)
{
    std::unique_ptr<int> moved;
    std::vector<std::string> failures;
    Script([&](ResumableActor& self) {
        // A move-only result shows that the value is moved through the future, and the next call
        // covers a function that returns nothing.
        moved = self.Await(CallAsync(system, [] { return std::make_unique<int>(42); }));
        self.Await(CallAsync(system, [] {}));
        try
        {
            self.Await(CallAsync(
                system, []() -> int { THROW_EXCEPTION(InvalidStateException("flush failed")); }));
        }
        catch (const ExceptionWrapper<InvalidStateException>& error)
        {
            failures.push_back(error.GetWhat());
        }
        try
        {
            // An int is no std::exception, so the caller gets a std::runtime_error with a fixed
            // text. The reference dynamic_cast would throw if that error were not also a wrapper.
            self.Await(CallAsync(system, []() -> int { throw 5; }));
        }
        catch (const std::runtime_error& error)
        {
            failures.push_back(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
        }
        // The workers stay usable after failures.
        failures.push_back(self.Await(CallAsync(system, [] { return std::string("still fine"); })));
    });
    system.RunUntilIdle();
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 42);
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "flush failed", "Unknown non-standard error occurred.", "still fine"}));
}

TEST_F(WorkerPoolTest, HundredthWorkerIsWarnedAboutAndCreationGoesOn)
{
    // Has to exist before the workers are created, since the warning is logged along the way.
    LogCapture capture("WorkerPool", LogLevel::Warning);
    ActorRef holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    int done = 0;
    Script([&](ResumableActor& self) {
        // Each function waits for the holder, so its worker stays busy.
        std::vector<FutureRef<int>> futures;
        for (int i = 0; i < 101; ++i)
        {
            // All 101 calls are made before any is awaited, so that all of them are pending
            // together and each needs its own worker. The holder is captured by value because the
            // function runs later, on the worker.
            futures.push_back(CallAsync(system, [i, holder] {
                return i + CurrentActor()->AwaitCall(0, holder, &ActorsTest::Held::Wait);
            }));
        }
        for (int i = 0; i < 101; ++i)
        {
            // The holder answers 0, so call i must return i + 0; a result delivered to the wrong
            // future would not be counted.
            done += self.Await(futures[i]) == i ? 1 : 0;
        }
    });
    system.RunUntilIdle();
    // The script is still suspended in its first Await, as no worker can finish before the holder
    // answers.
    EXPECT_EQ(done, 0);
    ActorsTest::RunInActor<ActorsTest::HoldingActor>(
        system, holder, [](ActorsTest::HoldingActor& actor) { actor.AnswerAll(0); });
    system.RunUntilIdle();
    EXPECT_EQ(done, 101);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Too many workers created: 100"));
    // The warning comes at the hundredth worker and is not repeated for the next, although that
    // one is created and finishes its call, as the 101 results show.
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Too many workers created: 101"));
}

TEST(CallAsyncTest, OutsideAnActorThrows)
{
    TestActorSystem system;
    // The test body runs outside any actor, so there is none to receive the reply, and the call
    // itself throws instead of returning a future.
    EXPECT_THROW(CallAsync(system, [] { return 1; }), InternalErrorException);
}
