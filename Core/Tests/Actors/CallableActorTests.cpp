#include "Actors/ActorAddress.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/CallActor.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CallableActorTestsLocal {

namespace {
class Greeter
{
public:
    virtual ~Greeter() = default;
    virtual std::string Greet(const std::string& name) = 0;
    virtual void Fail(int kind) = 0;
};

class Counter
{
public:
    virtual ~Counter() = default;
    virtual int Increment() = 0;
    virtual MessagePriority PriorityAround(const ActorRef& waitFor) = 0;
};

class Extra
{
public:
    virtual ~Extra() = default;
    virtual std::string Describe() = 0;
};

class Unserved
{
public:
    virtual ~Unserved() = default;
    virtual int Nothing() = 0;
};

using ActorsTest::HoldingActor;
using Waiting = ActorsTest::Held;

class GreeterActor : public CallableActor<Greeter, Counter>
{
public:
    explicit GreeterActor(std::string greeting)
        : m_greeting(std::move(greeting))
    {}

    std::string Greet(const std::string& name) override { return m_greeting + ", " + name; }
    void Fail(int kind) override
    {
        switch (kind)
        {
        case 0:
            THROW_EXCEPTION(InvalidStateException("greeter broken"), 7);
        case 1:
            throw 42;
        default:
            throw std::out_of_range("plain failure");
        }
    }
    int Increment() override { return ++m_count; }
    MessagePriority PriorityAround(const ActorRef& waitFor) override
    {
        const MessagePriority before = GetCurrentPriority();
        AwaitCall(0, waitFor, &Waiting::Wait);
        EXPECT_EQ(GetCurrentPriority(), before);
        return GetCurrentPriority();
    }

private:
    std::string m_greeting;
    int m_count = 0;
};

// Extends GreeterActor: takes its constructor arguments and serves its interfaces besides Extra.
class ExtendedActor : public CallableActor<GreeterActor, Extra>
{
public:
    using CallableActor::CallableActor;
    std::string Describe() override { return Greet("extended"); }
};

// Serves Counter; its start awaits the holder and calls itself, then fails when told to.
class SlowStarter : public CallableActor<Counter>
{
public:
    SlowStarter(ActorRef holder, bool failStart)
        : m_holder(std::move(holder))
        , m_failStart(failStart)
    {}

    void OnStart() override
    {
        selfCallDuringStart = CallActor(0, GetSelf().lock(), &Counter::Increment);
        AwaitCall(0, m_holder, &Waiting::Wait);
        if (m_failStart)
        {
            THROW_EXCEPTION(InitException());
        }
    }
    int Increment() override { return ++count; }
    MessagePriority PriorityAround(const ActorRef&) override { return 0; }

    int selfCallDuringStart = 0;
    int count = 0;

private:
    ActorRef m_holder;
    bool m_failStart;
};

class CallableActorTest : public ::testing::Test
{
protected:
    template <typename T, typename... Args>
    ActorRef Create(const std::string& name, Args... args)
    {
        ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                              [=] { return std::make_unique<T>(args...); });
        system.RunUntilIdle();
        return actor;
    }
    void AnswerHeld(const ActorRef& holder, int value)
    {
        ActorsTest::RunInActor<HoldingActor>(
            system, holder, [value](HoldingActor& actor) { actor.AnswerAll(value); });
    }
    void Script(const ActorRef& actor, std::function<void(ResumableActor&)> script,
                MessagePriority priority = 0)
    {
        actor->Tell(std::make_unique<ScriptMessage>(std::move(script), priority), nullptr);
    }

    TestActorSystem system;
};

template <typename Future>
bool IsReady(Future& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
} // namespace

TEST_F(CallableActorTest, ServesEveryInterfaceOfItsList)
{
    ActorRef greeter = Create<GreeterActor>("Greeter", std::string("Hello"));
    EXPECT_EQ(ActorsTest::Call(system, greeter, &Greeter::Greet, std::string("Ann")), "Hello, Ann");
    EXPECT_EQ(ActorsTest::Call(system, greeter, &Counter::Increment), 1);
    EXPECT_EQ(ActorsTest::Call(system, greeter, &Counter::Increment), 2);
    try
    {
        ActorsTest::Call(system, greeter, &Unserved::Nothing);
        FAIL() << "an unserved interface was answered";
    }
    catch (const NotImplementedException& error)
    {
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  std::string("This operation is not implemented."));
    }
}

TEST_F(CallableActorTest, ExtendedActorServesBothLevelsWithTheBaseArguments)
{
    ActorRef extended = Create<ExtendedActor>("Extended", std::string("Hi"));
    EXPECT_EQ(ActorsTest::Call(system, extended, &Extra::Describe), "Hi, extended");
    EXPECT_EQ(ActorsTest::Call(system, extended, &Greeter::Greet, std::string("Bo")), "Hi, Bo");
    EXPECT_EQ(ActorsTest::Call(system, extended, &Counter::Increment), 1);
    EXPECT_THROW(ActorsTest::Call(system, extended, &Unserved::Nothing), NotImplementedException);
}

TEST_F(CallableActorTest, ExceptionTypesSurviveEveryHop)
{
    ActorRef greeter = Create<GreeterActor>("Greeter", std::string("Hello"));
    ActorRef client = Create<ScriptedActor>("Client");
    struct Case
    {
        int kind;
        std::string expected;
    };
    const std::vector<Case> cases = {{0, "wrapped:greeter broken"},
                                     {1, "unknown:Unknown non-standard error occurred."},
                                     {2, "plain:plain failure"}};
    const auto classify = [](const std::function<void()>& call) -> std::string {
        try
        {
            call();
        }
        catch (const ExceptionWrapper<InvalidStateException>& error)
        {
            return std::string("wrapped:") + error.GetWhat();
        }
        catch (const ExceptionWrapper<std::runtime_error>& error)
        {
            return std::string("unknown:") + error.GetWhat();
        }
        catch (const std::out_of_range& error)
        {
            return std::string("plain:") + error.what();
        }
        return "no exception";
    };
    for (const Case& test : cases)
    {
        // From outside the actors ...
        EXPECT_EQ(classify([&] { ActorsTest::Call(system, greeter, &Greeter::Fail, test.kind); }),
                  test.expected);
        // ... and from inside another actor, rethrown there to a third party.
        std::string inActor;
        Script(client, [&](ResumableActor& self) {
            inActor = classify([&] { self.AwaitCall(0, greeter, &Greeter::Fail, test.kind); });
        });
        system.RunUntilIdle();
        EXPECT_EQ(inActor, test.expected);
    }
}

TEST_F(CallableActorTest, EachParkedCallKeepsItsOwnPriority)
{
    ActorRef holder = Create<HoldingActor>("Holder");
    ActorRef greeter = Create<GreeterActor>("Greeter", std::string("Hello"));
    std::future<MessagePriority> high =
        ActorsTest::SendCall(10, greeter, &Counter::PriorityAround, holder);
    system.RunUntilIdle();
    std::future<MessagePriority> low =
        ActorsTest::SendCall(0, greeter, &Counter::PriorityAround, holder);
    system.RunUntilIdle();
    AnswerHeld(holder, 1);
    system.RunUntilIdle();
    ASSERT_TRUE(IsReady(high));
    ASSERT_TRUE(IsReady(low));
    EXPECT_EQ(high.get(), 10);
    EXPECT_EQ(low.get(), 0);
    EXPECT_EQ(ActorsTest::RunInActor<GreeterActor>(
                  system, greeter, [](GreeterActor& actor) { return actor.GetCurrentPriority(); }),
              0)
        << "reset after the calls";
}

TEST_F(CallableActorTest, CallsFromOthersWaitForTheStartButSelfCallsDoNot)
{
    ActorRef holder = Create<HoldingActor>("Holder");
    ActorRef starter = Create<SlowStarter>("Starter", holder, false);
    EXPECT_EQ(starter->GetState(), ActorState::Starting);
    EXPECT_EQ(ActorsTest::RunInActor<SlowStarter>(
                  system, starter, [](SlowStarter& actor) { return actor.selfCallDuringStart; }),
              1);
    std::future<int> early = ActorsTest::SendCall(0, starter, &Counter::Increment);
    system.RunUntilIdle();
    EXPECT_FALSE(IsReady(early)) << "served before the start finished";
    AnswerHeld(holder, 0);
    system.RunUntilIdle();
    ASSERT_TRUE(IsReady(early));
    EXPECT_EQ(early.get(), 2);

    ActorRef failing = Create<SlowStarter>("Failing", holder, true);
    std::future<int> doomed = ActorsTest::SendCall(0, failing, &Counter::Increment);
    system.RunUntilIdle();
    AnswerHeld(holder, 0);
    system.RunUntilIdle();
    ASSERT_TRUE(IsReady(doomed));
    EXPECT_THROW(doomed.get(), ActorStoppedException);
    EXPECT_EQ(failing->GetState(), ActorState::Stopped);
}

TEST_F(CallableActorTest, StopWhileCallsAreParkedFailsThemWithActorStopped)
{
    ActorRef holder = Create<HoldingActor>("Holder");
    ActorRef greeter = Create<GreeterActor>("Greeter", std::string("Hello"));
    ActorRef client = Create<ScriptedActor>("Client");
    // One call from outside and one from an actor, both parked inside the greeter.
    std::future<MessagePriority> external =
        ActorsTest::SendCall(0, greeter, &Counter::PriorityAround, holder);
    std::string inActor;
    Script(client, [&](ResumableActor& self) {
        try
        {
            self.AwaitCall(5, greeter, &Counter::PriorityAround, holder);
            inActor = "answered";
        }
        catch (const ActorStoppedException&)
        {
            inActor = "stopped";
        }
    });
    system.RunUntilIdle();
    greeter->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(greeter->GetState(), ActorState::Stopped);
    // A call arriving after the stop is a dead letter.
    std::future<int> late = ActorsTest::SendCall(0, greeter, &Counter::Increment);
    system.RunUntilIdle();
    ASSERT_TRUE(IsReady(late));
    EXPECT_THROW(late.get(), ActorStoppedException);
    // The parked calls failed at the stop; their replies, arriving later, change nothing.
    ASSERT_TRUE(IsReady(external));
    EXPECT_EQ(inActor, "stopped");
    AnswerHeld(holder, 1);
    system.RunUntilIdle();
    EXPECT_THROW(external.get(), ActorStoppedException);
    EXPECT_EQ(inActor, "stopped");
    EXPECT_EQ(system.GetActor("Greeter"), nullptr) << "the stop completed";
}

TEST_F(CallableActorTest, DroppedQueryFailsTheParkedCallerWithActorStopped)
{
    ActorRef holder = Create<HoldingActor>("Holder");
    ActorRef client = Create<ScriptedActor>("Client");
    std::string outcome;
    Script(client, [&](ResumableActor& self) {
        try
        {
            self.AwaitCall(0, holder, &Waiting::Wait);
            outcome = "answered";
        }
        catch (const ActorStoppedException&)
        {
            outcome = "stopped";
        }
    });
    system.RunUntilIdle();
    ASSERT_EQ(outcome, "");
    // The query is lost without an answer.
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.held.clear(); });
    system.RunUntilIdle();
    EXPECT_EQ(outcome, "stopped");
}

TEST_F(CallableActorTest, DroppedExternalQueryBreaksItsPromise)
{
    ActorRef holder = Create<HoldingActor>("Holder");
    std::future<int> future = ActorsTest::SendCall(0, holder, &Waiting::Wait);
    system.RunUntilIdle();
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.held.clear(); });
    ASSERT_TRUE(IsReady(future));
    try
    {
        future.get();
        FAIL() << "no exception";
    }
    catch (const std::future_error& error)
    {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

// A caller blocked outside the actors (ExternalQuery<>::AwaitCall) gets what the future of a
// sent call would hold: the callee's exception with its type, and the broken promise of a query
// lost unanswered. The caller blocks on its own thread while this one runs the actors.
TEST_F(CallableActorTest, BlockedExternalCallerGetsTheCalleesErrorOrTheBrokenPromise)
{
    ActorRef greeter = Create<GreeterActor>("Greeter", std::string("Hello"));
    ActorRef holder = Create<HoldingActor>("Holder");
    const auto runUntilReady = [&](auto& caller) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (caller.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
        {
            system.RunUntilIdle();
        }
        return IsReady(caller);
    };
    std::future<void> wrapped = std::async(
        std::launch::async, [&] { ExternalQuery<>::AwaitCall(0, greeter, &Greeter::Fail, 0); });
    ASSERT_TRUE(runUntilReady(wrapped));
    EXPECT_THROW(wrapped.get(), ExceptionWrapper<InvalidStateException>);
    std::future<void> plain = std::async(
        std::launch::async, [&] { ExternalQuery<>::AwaitCall(0, greeter, &Greeter::Fail, 2); });
    ASSERT_TRUE(runUntilReady(plain));
    EXPECT_THROW(plain.get(), std::out_of_range);

    std::future<int> lost = std::async(
        std::launch::async, [&] { return ExternalQuery<>::AwaitCall(0, holder, &Waiting::Wait); });
    std::size_t held = 0;
    for (int round = 0; held == 0 && round < 10000; ++round)
    {
        system.RunUntilIdle();
        ActorsTest::RunInActor<HoldingActor>(
            system, holder, [&](HoldingActor& actor) { held = actor.held.size(); });
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(held, 1u);
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.held.clear(); });
    ASSERT_TRUE(runUntilReady(lost));
    try
    {
        lost.get();
        FAIL() << "no exception";
    }
    catch (const std::future_error& error)
    {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

TEST_F(CallableActorTest, AwaitInsideACatchBlockIsRefused)
{
    ActorRef holder = Create<HoldingActor>("Holder");
    ActorRef client = Create<ScriptedActor>("Client");
    std::string outcome;
    Script(client, [&](ResumableActor& self) {
        try
        {
            throw std::runtime_error("first failure");
        }
        catch (const std::exception&)
        {
            try
            {
                self.AwaitCall(0, holder, &Waiting::Wait);
                outcome = "parked inside the handler";
            }
            catch (const AssertionFailedException& error)
            {
                outcome = dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
            }
        }
    });
    system.RunUntilIdle();
    EXPECT_NE(outcome.find("Await inside a catch block"), std::string::npos) << outcome;
    AnswerHeld(holder, 0);
    system.RunUntilIdle();
}

TEST_F(CallableActorTest, AwaitingCleanupRunsOutsideTheHandler)
{
    ActorRef holder = Create<HoldingActor>("Holder");
    ActorRef client = Create<ScriptedActor>("Client");
    std::vector<std::string> trace;
    Script(client, [&](ResumableActor& self) {
        try
        {
            ExecuteWithAwaitingCleanup(
                [] { THROW_EXCEPTION(InvalidStateException("body failed")); },
                [&] {
                    trace.push_back("cleanup got " +
                                    std::to_string(self.AwaitCall(0, holder, &Waiting::Wait)));
                });
        }
        catch (const InvalidStateException& error)
        {
            trace.push_back(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
        }
    });
    system.RunUntilIdle();
    EXPECT_TRUE(trace.empty());
    AnswerHeld(holder, 3);
    system.RunUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"cleanup got 3", "body failed"}));
}

TEST(ExternalCallTest, BlockingCallsFromOtherThreads)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    ActorRef greeter = system.CreateActorOf(system.GetDefaultDispatcher(), "Greeter",
                                            [] { return std::make_unique<GreeterActor>("Hello"); });
    EXPECT_EQ(ExternalQuery<>::AwaitCall(0, greeter, &Greeter::Greet, std::string("Cy")),
              "Hello, Cy");
    // CallActor blocks outside the actors and awaits inside them.
    EXPECT_EQ(CallActor(0, greeter, &Counter::Increment), 1);
    ActorRef client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                           [] { return std::make_unique<ScriptedActor>(); });
    std::promise<int> fromActor;
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                     fromActor.set_value(CallActor(5, greeter, &Counter::Increment));
                 }),
                 nullptr);
    EXPECT_EQ(fromActor.get_future().get(), 2);

    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i)
    {
        callers.emplace_back([&] {
            for (int j = 0; j < 50; ++j)
            {
                ExternalQuery<>::AwaitCall(0, greeter, &Counter::Increment);
                ++answered;
            }
        });
    }
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    EXPECT_EQ(answered.load(), 200);
    EXPECT_EQ(CallActor(0, greeter, &Counter::Increment), 203);

    system.StopActor(greeter, 30);
    EXPECT_THROW(ExternalQuery<>::AwaitCall(0, greeter, &Counter::Increment),
                 ActorStoppedException);
    // An empty reference fails the same way on both roads instead of crashing the caller.
    EXPECT_THROW(CallActor(0, ActorRef(), &Counter::Increment), ActorStoppedException);
}

TEST(ActorAddressTest, RemoteAddressRepeatsThePrefix)
{
    EXPECT_EQ(MakeRemoteActorAddress("0123", "FileSystem", "actor.tcp"),
              "actor.tcp://0123/0123/FileSystem");
    EXPECT_EQ(MakeLocalActorAddress("0123", "FileSystem"), "actor.direct://local/0123/FileSystem");
}

} // namespace CallableActorTestsLocal
