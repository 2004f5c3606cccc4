// Stopping actors and systems while calls are parked or messages wait, and references that
// outlive their system.
#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ShutdownTestsLocal {

using ActorsTest::Held;
using ActorsTest::HoldingActor;

namespace {
// Records forced terminations instead of ending the process, so that a stop that hangs fails
// the test rather than killing the run.
template <typename System>
class NonTerminating : public System
{
public:
    using System::System;
    // Overrides the system's own reaction. Tests read Reasons after a stop, and an empty list
    // means that the stop finished without being forced.
    void Terminate(const std::string& reason) override
    {
        std::lock_guard guard(m_lock);
        m_reasons.push_back(reason);
    }
    // Returns a copy, which a test can still examine after the system has been destroyed.
    std::vector<std::string> Reasons()
    {
        std::lock_guard guard(m_lock);
        return m_reasons;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_reasons;
};

// What a script's body ended with: "ok", the name of the exception, or "" while it runs.
class Outcome
{
public:
    // Runs the body inside the actor and turns its end into text. The exception goes no further,
    // so the script itself finishes normally. "ok" is set only after the body returns, which keeps
    // the text empty for as long as the body is parked.
    void Run(const std::function<void()>& body)
    {
        try
        {
            body();
            Set("ok");
        }
        catch (const ActorStoppedException&)
        {
            // Has its own handler ahead of the general one, so that a stop is recorded as a fixed
            // word whatever text the exception carries.
            Set("stopped");
        }
        catch (const std::exception& error)
        {
            Set(error.what());
        }
    }
    std::string Get()
    {
        // The script may write from a worker thread while the test thread reads, hence the lock on
        // both sides.
        std::lock_guard guard(m_lock);
        return m_text;
    }

private:
    void Set(std::string text)
    {
        std::lock_guard guard(m_lock);
        m_text = std::move(text);
    }
    std::mutex m_lock;
    std::string m_text;
};

// Creates an actor and sends it a script that sleeps far longer than a test should last. The
// function returns without waiting for the sleep to begin. The script keeps a reference to
// outcome, so the outcome must live until the sleep has ended.
ActorRef StartSleeper(ActorSystem& system, const std::string& name, Outcome& outcome)
{
    ActorRef sleeper = system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                            [] { return std::make_unique<ScriptedActor>(); });
    sleeper->Tell(std::make_unique<ScriptMessage>([&outcome](ResumableActor& self) {
                      outcome.Run([&self] { self.Sleep(60000); });
                  }),
                  nullptr);
    return sleeper;
}

} // namespace

TEST(ShutdownTest, StoppingAnActorEndsItsParkedSleepsAndWaits)
{
    NonTerminating<TestActorSystem> system;
    ActorRef holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                           [] { return std::make_unique<HoldingActor>(); });
    Outcome slept;
    ActorRef actor = StartSleeper(system, "Sleeper", slept);
    Outcome waited;
    // Goes to the same actor that is already sleeping. A parked script does not block the mailbox,
    // so the actor ends up with two parked calls: one waiting for the clock, the other for a reply
    // that Holder keeps back.
    actor->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                    waited.Run([&] { self.AwaitCall(0, holder, &Held::Wait); });
                }),
                nullptr);
    system.RunUntilIdle();
    // Empty texts prove that both scripts are parked. Otherwise the stop could be tested against
    // calls that had already ended.
    ASSERT_EQ(slept.Get(), "");
    ASSERT_EQ(waited.Get(), "");

    system.StopActor(actor, 1);
    // A parked call that kept the actor from stopping would show up here as a forced termination.
    EXPECT_TRUE(system.Reasons().empty());
    EXPECT_EQ(slept.Get(), "stopped");
    EXPECT_EQ(waited.Get(), "stopped");
    EXPECT_EQ(system.GetActor("Sleeper"), nullptr);

    // The wake-up and the reply arriving later find nothing to resume.
    system.AdvanceTime(60000);
    // Holder was not stopped and still has the unanswered Wait, so its reply now goes to an actor
    // that is gone.
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& held) { held.AnswerAll(1); });
    system.RunUntilIdle();
    // A second resume of the sleep would have replaced the text with "ok".
    EXPECT_EQ(slept.Get(), "stopped");
}

TEST(ShutdownTest, SystemStopFailsDelayedCallsAndEndsSleeps)
{
    NonTerminating<TestActorSystem> system;
    ActorRef holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                           [] { return std::make_unique<HoldingActor>(); });
    Outcome slept;
    StartSleeper(system, "Sleeper", slept);
    system.RunUntilIdle();
    auto delayed = std::make_unique<ExternalQuery<int>>(MakeMethodCall(&Held::Wait));
    // The future has to be taken first, because the query is moved into the system on the next
    // line.
    std::future<int> call = delayed->GetFuture();
    system.SendDelayed(60000, holder, std::move(delayed));

    system.Stop(1);
    EXPECT_TRUE(system.Reasons().empty());
    EXPECT_EQ(slept.Get(), "stopped");
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
    // A wait of zero seconds only asks whether the result is there already. Stop must have settled
    // the call before returning, and a call left open fails here instead of blocking in get().
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(call.get(), ActorStoppedException);

    // Sent after the stop: failed at once, not kept.
    auto late = std::make_unique<ExternalQuery<int>>(MakeMethodCall(&Held::Wait));
    std::future<int> lateCall = late->GetFuture();
    system.SendDelayed(10, holder, std::move(late));
    // A count of zero shows that the stopped system did not queue the call, which could then never
    // be delivered.
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
    EXPECT_THROW(lateCall.get(), ActorStoppedException);
}

// Repeats the stop with real threads and real time, where a sleep that is not cut short would hold
// up the test.
TEST(ShutdownTest, ThreadedSystemStopsSleepersAtOnce)
{
    // These live outside the inner block because the system's threads write to the outcomes, and
    // because the results are checked after the system has been destroyed.
    Outcome slept;
    Outcome stoppedAlone;
    std::future<int> call;
    std::vector<std::string> reasons;
    const auto started = std::chrono::steady_clock::now();
    {
        NonTerminating<ActorSystem> system(std::make_unique<ClientDispatcher>(2));
        ActorRef holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                               [] { return std::make_unique<HoldingActor>(); });
        ActorRef alone = StartSleeper(system, "Alone", stoppedAlone);
        StartSleeper(system, "Sleeper", slept);
        auto delayed = std::make_unique<ExternalQuery<int>>(MakeMethodCall(&Held::Wait));
        call = delayed->GetFuture();
        system.SendDelayed(60000, holder, std::move(delayed));
        // Both sleeps are parked once the actors have answered a later message.
        for (const char* name : {"Alone", "Sleeper"})
        {
            // The mailbox is handled in order, so an answer to this message means that the sleep
            // script sent earlier has run up to its Sleep. The promise is local to the loop body,
            // so the wait must finish before the next name.
            std::promise<void> passed;
            system.GetActor(name)->Tell(
                std::make_unique<ScriptMessage>([&passed](ResumableActor&) { passed.set_value(); }),
                nullptr);
            passed.get_future().wait();
        }
        // One sleeper is stopped alone and the other with the whole system, which covers both ways
        // to end a sleep. The outcome is read right after the call, so StopActor must not return
        // before the script has ended.
        system.StopActor(alone, 5);
        EXPECT_EQ(stoppedAlone.Get(), "stopped");
        system.Stop(5);
        // Copied while the system still exists, since the list is one of its members.
        reasons = system.Reasons();
    }
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(slept.Get(), "stopped");
    // The measured time spans creation, both stops and the destruction of the system, so a delay
    // in the destructor counts too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_THROW(call.get(), ActorStoppedException);
}

// Run in a child process: without the fix the reference reaches freed memory and the child
// crashes or reports an error instead of exiting cleanly.
TEST(ShutdownDeathTest, ReferenceOutlivingItsSystemDeadLetters)
{
    // This style starts the test program afresh for the child instead of only forking, which
    // matters when threads are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ActorRef kept;
            {
                ActorSystem system(std::make_unique<ClientDispatcher>(2));
                kept = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                            [] { return std::make_unique<HoldingActor>(); });
            }
            std::string outcome;
            std::thread caller([&] {
                // Nobody waits for this message, so it only has to be dropped without a crash. The
                // call after it has a waiting caller and must be failed, or get() would block
                // forever. Both come from a plain thread that is not an actor.
                kept->Tell(std::make_unique<Message>(), nullptr);
                std::future<int> call = ActorsTest::SendCall(0, kept, &Held::Wait);
                try
                {
                    call.get();
                    outcome = "answered";
                }
                catch (const ActorStoppedException&)
                {
                    outcome = "stopped";
                }
                catch (const std::exception& error)
                {
                    outcome = error.what();
                }
            });
            caller.join();
            kept.reset();
            std::cerr << "outcome: " << outcome << std::endl;
            std::_Exit(outcome == "stopped" ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "outcome: stopped");
}

TEST(ShutdownTest, ActorsHoldingEachOtherAreReleasedWithTheirSystem)
{
    // Two actors that keep each other's reference (an observer and what it observes) form a
    // cycle that no stop message breaks.
    class PartnerActor : public Actor
    {
    public:
        ActorRef partner;
    };
    // Weak pointers watch the references without keeping them alive, so expired() tells whether
    // the last owner is gone.
    std::weak_ptr<ActorRefBase> first;
    std::weak_ptr<ActorRefBase> second;
    {
        TestActorSystem system;
        PartnerActor* a = nullptr;
        PartnerActor* b = nullptr;
        ActorRef refA = system.CreateActorOf(system.GetDefaultDispatcher(), "A", [&a] {
            auto created = std::make_unique<PartnerActor>();
            // The raw address is taken before ownership passes to the system with the return.
            a = created.get();
            return created;
        });
        ActorRef refB = system.CreateActorOf(system.GetDefaultDispatcher(), "B", [&b] {
            auto created = std::make_unique<PartnerActor>();
            b = created.get();
            return created;
        });
        // Ensures that both factories have run, so that a and b are set before they are used.
        system.RunUntilIdle();
        // From here each actor owns the other's reference. At the end of the block refB and refA
        // are released before the system, which is declared first, so only the cycle could still
        // hold them when the system's destructor runs.
        a->partner = refB;
        b->partner = refA;
        first = refA;
        second = refB;
    }
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
}

} // namespace ShutdownTestsLocal
