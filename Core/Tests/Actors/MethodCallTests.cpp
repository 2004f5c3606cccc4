/*
 * Checks calls from one actor to another: the call travels to the target as a query, the calling
 * task parks on a future, and the answer comes back as a promise message that resumes it. Fixture
 * tests queue scripts on a client actor, drain the test system with RunUntilIdle, then compare
 * what the scripts recorded in locals. HoldingActor keeps its calls unanswered until AnswerAll,
 * which lets a test look at the client while it is parked. A future has to be both completed and
 * delivered before a waiter goes on, and several tests separate these two steps. The closing
 * stress test repeats plain calls on real threads.
 */
#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/LocalActorRef.h"
#include "Actors/QueryExecution.h"
#include "Actors/ResumableActorHost.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/Profiler.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MethodCallTestsLocal {

namespace {
// Calls name methods of this interface, not of the actor behind it. The signatures differ on
// purpose: values, a const reference on a const method, a move-only argument and result, and a
// void method that throws.
class Calculator
{
public:
    virtual ~Calculator() = default;
    virtual int Add(int a, int b) = 0;
    virtual std::string Echo(std::string text) = 0;
    virtual void Fail(int kind) = 0;
    virtual MessagePriority SeenPriority() = 0;
    virtual int Twice(const int& value) const = 0;
    virtual std::unique_ptr<int> Increment(std::unique_ptr<int> value) = 0;
};

class CalculatorActor : public ResumableActor, public Calculator
{
public:
    // Messages that are not queries are dropped without effect. ExecuteQueryCall is given the
    // interface type so that a query built from a Calculator method pointer can be run on this
    // object.
    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (auto* query = dynamic_cast<QueryBase*>(message.get()))
        {
            // Has to come before the call runs, because SeenPriority reads it back: a call awaited
            // at priority 10 must report 10.
            SetCurrentPriority(query->GetPriority());
            ExecuteQueryCall<Calculator>(*query, *this);
        }
    }
    int Add(int a, int b) override { return a + b; }
    std::string Echo(std::string text) override { return text; }
    // Gives one failure of each sort: kind 0 throws through the project's macro, kind 1 throws a
    // plain int that is no std::exception, and any other kind throws a standard exception. No
    // break is needed because every branch leaves by throwing.
    void Fail(int kind) override
    {
        switch (kind)
        {
        case 0:
            THROW_EXCEPTION(InvalidStateException("calculator broken"), 42);
        case 1:
            throw 7;
        default:
            throw std::out_of_range("plain failure");
        }
    }
    MessagePriority SeenPriority() override { return GetCurrentPriority(); }
    int Twice(const int& value) const override { return 2 * value; }
    // The pointer must not be null, as it is dereferenced at once. Ownership comes in with the
    // argument and goes back with the result, so the same int makes the round trip.
    std::unique_ptr<int> Increment(std::unique_ptr<int> value) override
    {
        ++*value;
        return value;
    }
};

using ActorsTest::HoldingActor;
using Blocking = ActorsTest::Held;

// Returns a factory, not an actor; a new T is made each time the factory is invoked. T needs a
// default constructor, so an actor that takes a start script is built with its own lambda.
template <typename T>
ActorBuilder Builder()
{
    return [] { return std::make_unique<T>(); };
}

class MethodCallTest : public ::testing::Test
{
protected:
    // Draining the system here lets the actor's start run before the test goes on. A start that
    // itself awaits is still unfinished on return, and the state is then Starting.
    ActorRef Create(const std::string& name, ActorBuilder builder)
    {
        ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        system.RunUntilIdle();
        return actor;
    }
    // Only queues the script; it runs when the system is next drained. Scripts capture test locals
    // by reference, while the system is a fixture member that outlives them, so a script should
    // have finished before the test body returns.
    void Script(const ActorRef& actor, std::function<void(ResumableActor&)> script,
                MessagePriority priority = 0)
    {
        actor->Tell(std::make_unique<ScriptMessage>(std::move(script), priority), nullptr);
    }
    // Reads the count from inside a task of the actor and drains the system for it, so queued
    // messages may run as well. The task doing the reading is not parked and adds nothing. The
    // cast requires a host that is a ResumableActorHost.
    std::size_t ParkedCalls(const ActorRef& actor)
    {
        return ActorsTest::RunInActor<ResumableActor>(system, actor, [](ResumableActor& self) {
            return static_cast<ResumableActorHost*>(self.GetHost())->GetSuspendedCallCount();
        });
    }

    TestActorSystem system;
};
} // namespace

TEST(ReplyPriorityTest, OneStepAboveTheCall)
{
    // The reply takes the next multiple of five above the call, capped at 10. The pair 3 and 5
    // tells this apart from adding five, which would give 8, and 10 stays 10.
    const std::vector<std::pair<int, int>> cases = {{0, 5}, {5, 10}, {10, 10}, {-5, 0}, {3, 5}};
    for (const auto& [call, reply] : cases)
    {
        EXPECT_EQ(ReplyPriority(static_cast<MessagePriority>(call)), reply) << call;
        auto method = MakeMethodCall(&Calculator::Add, 1, 2);
        method->SetPriority(static_cast<MessagePriority>(call));
        auto promise = std::make_unique<Promise<int>>();
        // Kept because ownership of the promise moves into the query below, while its priority is
        // read afterwards.
        PromiseMessage* rawPromise = promise.get();
        Query<int> query(ActorRefWeak(), std::move(method), std::move(promise));
        EXPECT_EQ(rawPromise->GetPriority(), reply);
        // Only the promise, which carries the reply, is raised. The future and the query keep the
        // priority of the call.
        EXPECT_EQ(query.GetFuture()->GetPriority(), call);
        EXPECT_EQ(query.GetPriority(), call);
    }
}

TEST_F(MethodCallTest, AwaitCallReturnsTheCalleesValue)
{
    ActorRef calculator = Create("Calculator", Builder<CalculatorActor>());
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    int sum = 0;
    std::string echoed;
    // Starts at a value no call here uses, so a script that never ran cannot pass for one that saw
    // the right priority.
    MessagePriority seen = -1;
    Script(client, [&](ResumableActor& self) {
        sum = self.AwaitCall(0, calculator, &Calculator::Add, 2, 3);
        echoed = self.AwaitCall(5, calculator, &Calculator::Echo, std::string("text"));
        seen = self.AwaitCall(10, calculator, &Calculator::SeenPriority);
    });
    system.RunUntilIdle();
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(echoed, "text");
    EXPECT_EQ(seen, 10);
    EXPECT_EQ(ParkedCalls(client), 0u);
}

TEST_F(MethodCallTest, MoveOnlyArgumentsAreHandedToTheCallee)
{
    ActorRef calculator = Create("Calculator", Builder<CalculatorActor>());
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    std::unique_ptr<int> result;
    Script(client, [&](ResumableActor& self) {
        // The argument cannot be copied, so this compiles and works only if each stage of the call
        // moves it on: 41 goes in, the callee raises it in place, and 42 comes back.
        result = self.AwaitCall(0, calculator, &Calculator::Increment, std::make_unique<int>(41));
    });
    system.RunUntilIdle();
    // Asserted, not just expected, because the next check dereferences the result.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(
        *ActorsTest::Call(system, calculator, &Calculator::Increment, std::make_unique<int>(1)), 2);
}

TEST_F(MethodCallTest, ProfilingMeasuresEachCallOnceParkingIncluded)
{
    ActorRef holder = Create("Holder", Builder<HoldingActor>());
    ActorRef client = Create("Profiled", Builder<ScriptedActor>());
    // The entry is fetched through a task of the client before profiling is switched on, so that
    // this helper task is not among those measured.
    Profiler* entry = ActorsTest::RunInActor<ResumableActor>(
        system, client, [](ResumableActor& self) { return self.GetHost()->GetProfileEntry(); });
    // The checks compare with this baseline and so do not depend on what the entry counted
    // earlier.
    const std::uint64_t before = entry->GetCount();
    SetProfilingEnabled(true);
    Script(client, [](ResumableActor&) {});
    // The empty script before it finishes and adds one. This one parks and adds nothing until the
    // holder answers, after which the total is two above the baseline, not three: parking does not
    // split a call into two measurements.
    Script(client, [&](ResumableActor& self) { self.AwaitCall(0, holder, &Blocking::Wait); });
    system.RunUntilIdle();
    EXPECT_EQ(entry->GetCount(), before + 1) << "a parked call is measured when it finishes";
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.AnswerAll(1); });
    system.RunUntilIdle();
    // The switch is not tied to the fixture, so it is turned back before the test ends to keep
    // later tests unmeasured.
    SetProfilingEnabled(false);
    EXPECT_EQ(entry->GetCount(), before + 2);
}

TEST_F(MethodCallTest, TestThreadCallsAnActor)
{
    ActorRef calculator = Create("Calculator", Builder<CalculatorActor>());
    EXPECT_EQ(ActorsTest::Call(system, calculator, &Calculator::Add, 40, 2), 42);
    // The parameter is a const reference and the argument a temporary, so the value must stay
    // alive until the callee has run.
    EXPECT_EQ(ActorsTest::Call(system, calculator, &Calculator::Twice, 21), 42);
    EXPECT_THROW(ActorsTest::Call(system, calculator, &Calculator::Fail, 0), InvalidStateException);
    // A call that can never be answered reports so instead of hanging.
    ActorRef holder = Create("Holder", Builder<HoldingActor>());
    // The holder keeps the call, so the system runs out of work while the answer is still
    // outstanding; that is what turns into the exception.
    EXPECT_THROW(ActorsTest::Call(system, holder, &Blocking::Wait), std::runtime_error);
    // A stopped target: the dead letter fails the call.
    system.StopActor(calculator, 1);
    EXPECT_THROW(ActorsTest::Call(system, calculator, &Calculator::Add, 1, 1),
                 ActorStoppedException);
}

TEST_F(MethodCallTest, CalleeExceptionsReachTheCaller)
{
    ActorRef calculator = Create("Calculator", Builder<CalculatorActor>());
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    std::vector<std::string> outcomes;
    // Each call has its own try block, so that one failure does not end the script and all three
    // outcomes are recorded in order.
    Script(client, [&](ResumableActor& self) {
        try
        {
            // The caller can catch by the wrapped type, and the message text given at the throw
            // survives the trip.
            self.AwaitCall(0, calculator, &Calculator::Fail, 0);
        }
        catch (const ExceptionWrapper<InvalidStateException>& error)
        {
            outcomes.push_back(std::string("wrapped:") + error.GetWhat());
        }
        try
        {
            // The thrown int has no text or standard type to pass on, so the caller gets a runtime
            // error with a fixed message. The cast to the wrapper base is on a reference and would
            // itself throw if the error were not wrapped.
            self.AwaitCall(0, calculator, &Calculator::Fail, 1);
        }
        catch (const std::runtime_error& error)
        {
            outcomes.push_back(std::string("unknown:") +
                               dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
        }
        try
        {
            // A standard exception keeps its own type and its own what() text.
            self.AwaitCall(0, calculator, &Calculator::Fail, 2);
        }
        catch (const std::out_of_range& error)
        {
            outcomes.push_back(std::string("plain:") + error.what());
        }
    });
    system.RunUntilIdle();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"wrapped:calculator broken",
                                                  "unknown:Unknown non-standard error occurred.",
                                                  "plain:plain failure"}));
}

TEST_F(MethodCallTest, ParkedCallLetsTheActorServeOtherMessages)
{
    ActorRef holder = Create("Holder", Builder<HoldingActor>());
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    std::vector<std::string> trace;
    Script(client, [&](ResumableActor& self) {
        // The two parked calls set different priorities. The second one sets 0 after this one has
        // parked, so seeing 10 on resumption proves that the priority is kept per call and
        // restored, not left as the last task set it.
        self.SetCurrentPriority(10);
        trace.push_back("first awaits");
        const int value = self.AwaitCall(10, holder, &Blocking::Wait);
        trace.push_back("first resumed with " + std::to_string(value) + " at priority " +
                        std::to_string(self.GetCurrentPriority()));
    });
    Script(client, [&](ResumableActor& self) {
        self.SetCurrentPriority(0);
        trace.push_back("second awaits");
        const int value = self.AwaitCall(0, holder, &Blocking::Wait);
        trace.push_back("second resumed with " + std::to_string(value) + " at priority " +
                        std::to_string(self.GetCurrentPriority()));
    });
    Script(client, [&](ResumableActor&) { trace.push_back("third ran"); });
    system.RunUntilIdle();
    // Nothing has been answered yet, and still the third script ran: a parked call holds neither
    // the actor nor its mailbox. Both awaits remain counted as parked.
    EXPECT_EQ(trace, (std::vector<std::string>{"first awaits", "second awaits", "third ran"}));
    EXPECT_EQ(ParkedCalls(client), 2u);

    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.AnswerAll(9); });
    system.RunUntilIdle();
    // Guards the two index accesses below; with fewer entries they would read past the end.
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[3], "first resumed with 9 at priority 10");
    EXPECT_EQ(trace[4], "second resumed with 9 at priority 0");
    EXPECT_EQ(ParkedCalls(client), 0u);
}

TEST_F(MethodCallTest, ThousandthParkedCallIsWarnedAbout)
{
    ActorRef holder = Create("Holder", Builder<HoldingActor>());
    ActorRef client = Create("Crowded", Builder<ScriptedActor>());
    LogCapture capture("Crowded", LogLevel::Warning);
    // Drains after queueing, since a call counts as suspended only once its script has run up to
    // the await. Counts add up over the invocations: 999, then 1000, then 1001.
    const auto park = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            Script(client,
                   [&](ResumableActor& self) { self.AwaitCall(0, holder, &Blocking::Wait); });
        }
        system.RunUntilIdle();
    };
    park(999);
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "has too many suspended calls"));
    park(1);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Crowded has too many suspended calls: 1000"));
    // Without this the warning from the thousandth call would still be found, and the check for
    // the next one would fail. Call 1001 must stay silent: the warning marks reaching 1000, not
    // every call beyond it.
    capture.Clear();
    park(1);
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "has too many suspended calls"));
    // Lets all 1001 scripts finish while the locals they refer to still exist.
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.AnswerAll(0); });
    system.RunUntilIdle();
    EXPECT_EQ(ParkedCalls(client), 0u);
}

TEST_F(MethodCallTest, AwaitAllWaitsForEveryFutureEvenAfterAFailure)
{
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    std::vector<std::unique_ptr<Promise<int>>> promises;
    auto futures = std::make_unique<FutureList>();
    for (int i = 0; i < 3; ++i)
    {
        promises.push_back(std::make_unique<Promise<int>>());
        // The list and the promise refer to the same future, so completing it through the promise
        // is visible to the waiter.
        futures->push_back(promises.back()->GetFuture());
    }
    bool resumed = false;
    Script(client, [&](ResumableActor& self) {
        // The list is moved out when the script runs, not when it is queued, so the test must not
        // use it after the drain below.
        self.GetHost()->AsResumableHost()->AwaitAll(std::move(futures));
        resumed = true;
    });
    system.RunUntilIdle();
    // All three are completed before any is delivered, one of them with an error. Completion alone
    // resumes nobody; the waiter moves on as the promises arrive in the loop below.
    promises[0]->GetFuture()->SetException(std::make_exception_ptr(std::runtime_error("x")));
    promises[1]->GetFuture()->SetResult(std::make_unique<ResultMessage<int>>(1));
    promises[2]->GetFuture()->SetResult(std::make_unique<ResultMessage<int>>(2));
    for (int i = 0; i < 3; ++i)
    {
        client->Tell(std::move(promises[i]), nullptr);
        system.RunUntilIdle();
        // Expected false, false, true. The failed future comes first and neither wakes the waiter
        // early nor makes AwaitAll throw, as the statement after it is reached.
        EXPECT_EQ(resumed, i == 2) << "after delivery " << i;
    }
}

TEST_F(MethodCallTest, AwaitAnyReturnsTheFirstDelivered)
{
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    auto first = std::make_unique<Promise<int>>();
    auto second = std::make_unique<Promise<int>>();
    FutureRef<int> firstFuture = first->GetTypedFuture();
    FutureRef<int> secondFuture = second->GetTypedFuture();
    int resumptions = 0;
    std::shared_ptr<FutureMessage> winner;
    Script(client, [&](ResumableActor& self) {
        // The futures are listed first, then second, but delivered the other way round, so picking
        // the winner by list position would fail the test.
        winner = self.GetHost()->AsResumableHost()->AwaitAny(
            std::make_unique<FutureList>(FutureList{firstFuture, secondFuture}));
        ++resumptions;
    });
    system.RunUntilIdle();
    secondFuture->SetResult(std::make_unique<ResultMessage<int>>(2));
    client->Tell(std::move(second), nullptr);
    system.RunUntilIdle();
    // Compares the pointers: the winner is the very future that was delivered, not an equal copy.
    EXPECT_EQ(winner, secondFuture);
    firstFuture->SetResult(std::make_unique<ResultMessage<int>>(1));
    // The losing promise arrives when the wait is already over. It must not resume the script
    // again, which is why the counter has to stay at one.
    client->Tell(std::move(first), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(ParkedCalls(client), 0u);
}

TEST_F(MethodCallTest, FuturesAHostCompletedItselfResumeTheirCallsBeforeItsNextMessage)
{
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    std::vector<FutureRef<int>> futures;
    for (int i = 0; i < 3; ++i)
    {
        futures.push_back(MakeFuture<int>());
    }
    std::vector<std::string> trace;
    // Completes a future from within the actor's own task and hands it to the host. The waiting
    // call does not run inside this function; it resumes after the current task ends, so
    // "completing task done" is traced first.
    const auto handBack = [&](ResumableActor& self, int which) {
        futures[which]->SetResult(std::make_unique<ResultMessage<int>>(which * 10));
        self.GetHost()->AsResumableHost()->ResumeAfterTask(futures[which]);
    };
    // Calls 0 and 1 park; a later task completes both, and call 0, once resumed, completes
    // call 2: all three resume, in that order, before the message queued behind that task.
    for (int which : {0, 1, 2})
    {
        // The index is copied because the loop variable is gone by the time the script runs; the
        // vector and the trace outlive the drain and are captured by reference.
        Script(client, [&, which](ResumableActor& self) {
            const int value = self.Await(futures[which]);
            trace.push_back(std::to_string(which) + " resumed with " + std::to_string(value));
            if (which == 0)
            {
                // Runs during the resumption of call 0, when call 1 is already waiting for its
                // turn. Call 2 therefore lines up behind call 1 and the order is 0, 1, 2.
                handBack(self, 2);
            }
        });
    }
    system.RunUntilIdle();
    EXPECT_EQ(ParkedCalls(client), 3u);
    Script(client, [&](ResumableActor& self) {
        handBack(self, 0);
        handBack(self, 1);
        trace.push_back("completing task done");
    });
    Script(client, [&](ResumableActor&) { trace.push_back("next message"); });
    system.RunUntilIdle();
    EXPECT_EQ(trace,
              (std::vector<std::string>{"completing task done", "0 resumed with 0",
                                        "1 resumed with 10", "2 resumed with 20", "next message"}));
    EXPECT_EQ(ParkedCalls(client), 0u);

    // From outside the host's turn a promise carries the future through the mailbox.
    FutureRef<int> lateFuture = MakeFuture<int>();
    int lateValue = 0;
    Script(client, [&](ResumableActor& self) { lateValue = self.Await(lateFuture); });
    system.RunUntilIdle();
    lateFuture->SetResult(std::make_unique<ResultMessage<int>>(7));
    ActorHost* host = ActorsTest::RunInActor<ResumableActor>(
        system, client, [](ResumableActor& self) { return self.GetHost(); });
    host->AsResumableHost()->ResumeAfterTask(lateFuture);
    // The value is still 0 because the resumption has only been queued; it takes the drain below
    // to reach 7.
    EXPECT_EQ(lateValue, 0);
    system.RunUntilIdle();
    EXPECT_EQ(lateValue, 7);
}

TEST_F(MethodCallTest, ReadyAndDeliveredFutureDoesNotPark)
{
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    auto future = std::make_shared<Future<int>>();
    future->SetResult(std::make_unique<ResultMessage<int>>(11));
    // A result alone is not enough to skip parking; the future must count as delivered too.
    future->MarkDelivered();
    int value = 0;
    Script(client, [&](ResumableActor& self) { value = self.Await(future); });
    // One batch and no full drain: the script has to finish in its first run, with no second trip
    // through the mailbox.
    system.RunOneBatch();
    EXPECT_EQ(value, 11);
}

TEST(FutureTest, GetBeforeReadyAndDeliveredThrows)
{
    Future<int> future;
    // Completed but not delivered, so Get must refuse although a value is present. After
    // MarkDelivered the same call returns 1.
    future.SetResult(std::make_unique<ResultMessage<int>>(1));
    try
    {
        future.Get();
        // Reached only if Get returned; without it a missing exception would let the test pass
        // unnoticed.
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  std::string("Future<T>::Get called before the future is ready."));
    }
    Future<void> empty;
    EXPECT_THROW(empty.Get(), std::runtime_error);
    future.MarkDelivered();
    EXPECT_EQ(future.Get(), 1);
    EXPECT_TRUE(future.IsRetrieved());
}

TEST(FutureTest, AwaitOutsideAnActorTaskThrows)
{
    // Constructed directly and not through a system, so no task is running that Await could park.
    ScriptedActor loose;
    auto future = std::make_shared<Future<int>>();
    try
    {
        loose.Await(future);
        FAIL() << "no exception";
    }
    catch (const InternalErrorException& error)
    {
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  std::string("Async/Await call outside the context of a resumable actor."));
    }
}

TEST_F(MethodCallTest, QueryToAStoppedActorFailsWithActorStopped)
{
    ActorRef calculator = Create("Calculator", Builder<CalculatorActor>());
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    // The target is stopped before the call is sent, so the query cannot be executed and the
    // caller must be told instead of staying parked.
    system.StopActor(calculator, 1);
    bool stopped = false;
    Script(client, [&](ResumableActor& self) {
        try
        {
            self.AwaitCall(0, calculator, &Calculator::Add, 1, 1);
        }
        catch (const ActorStoppedException&)
        {
            stopped = true;
        }
    });
    system.RunUntilIdle();
    EXPECT_TRUE(stopped);
}

TEST_F(MethodCallTest, QueryWhoseSenderIsGoneStillRuns)
{
    ActorRef calculator = Create("Calculator", Builder<CalculatorActor>());
    auto call = MakeMethodCall(&Calculator::Add, 20, 22);
    auto promise = std::make_unique<Promise<int>>(calculator);
    FutureRef<int> future = promise->GetTypedFuture();
    // Made to refer to an actor reference that dies at the end of the block, which gives the query
    // an expired sender.
    ActorRefWeak gone;
    {
        ActorRef temporary = std::make_shared<LocalActorRef>(nullptr);
        gone = temporary;
    }
    calculator->Tell(std::make_unique<Query<int>>(gone, std::move(call), std::move(promise)),
                     nullptr);
    system.RunUntilIdle();
    // The call ran and its result was stored, but with the sender gone nobody receives the
    // promise, so the future stays undelivered. The test marks it by hand, since Get would throw
    // otherwise, and then reads 20 + 22 = 42.
    EXPECT_TRUE(future->IsReady());
    EXPECT_FALSE(future->IsDelivered());
    future->MarkDelivered();
    EXPECT_EQ(future->Get(), 42);
}

TEST_F(MethodCallTest, StopEndsParkedCallsAtOnceWithActorStopped)
{
    ActorRef holder = Create("Holder", Builder<HoldingActor>());
    ActorRef client = Create("Client", Builder<ScriptedActor>());
    std::string outcome;
    Script(client, [&](ResumableActor& self) {
        try
        {
            // Parks for good as far as the holder is concerned. The stop ends the wait by throwing
            // here, so the script unwinds through its catch block and never reaches the line that
            // records a value.
            self.AwaitCall(0, holder, &Blocking::Wait);
            outcome = "value";
        }
        catch (const ActorStoppedException&)
        {
            outcome = "stopped";
        }
    });
    system.RunUntilIdle();
    client->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(client->GetState(), ActorState::Stopped);
    EXPECT_EQ(outcome, "stopped");
    // The system has let go of the actor, while the reference held by the test can still be asked
    // for its state.
    EXPECT_EQ(system.GetActor("Client"), nullptr);
    // The late reply finds nothing to resume.
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.AnswerAll(1); });
    system.RunUntilIdle();
    EXPECT_EQ(outcome, "stopped");
}

TEST_F(MethodCallTest, StartThatAwaitsKeepsServingAndDelaysTheStop)
{
    ActorRef holder = Create("Holder", Builder<HoldingActor>());
    std::vector<std::string> trace;
    ActorRef starter = Create("Starter", [&] {
        // The script given to the constructor runs as the actor's start. It parks halfway and then
        // fails on purpose once resumed.
        return std::make_unique<ScriptedActor>([&, holder](ResumableActor& self) {
            trace.push_back("start awaits");
            self.AwaitCall(0, holder, &Blocking::Wait);
            trace.push_back("start done");
            THROW_EXCEPTION(InitException());
        });
    });
    EXPECT_EQ(starter->GetState(), ActorState::Starting);
    Script(starter, [&](ResumableActor&) { trace.push_back("served while starting"); });
    // Queued while the start is still parked. Ordinary messages are served meanwhile, but the stop
    // waits for the start to finish, so the state below is still Starting.
    starter->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(starter->GetState(), ActorState::Starting);
    ActorsTest::RunInActor<HoldingActor>(system, holder,
                                         [](HoldingActor& actor) { actor.AnswerAll(1); });
    system.RunUntilIdle();
    EXPECT_EQ(trace,
              (std::vector<std::string>{"start awaits", "served while starting", "start done"}));
    EXPECT_EQ(starter->GetState(), ActorState::Stopped);
    // The failed start does not keep the stop from completing.
    EXPECT_EQ(system.GetActor("Starter"), nullptr);
}

TEST(ResumableStressTest, CallsAcrossThreadsResumeAnywhere)
{
    constexpr int Clients = 16;
    constexpr int CallsPerClient = 500;
    // Declared outside the block so that the counters outlive the system whose tasks raise them.
    std::atomic<int> correct{0};
    std::atomic<int> finished{0};
    {
        ActorSystem system(std::make_unique<ClientDispatcher>(6));
        std::vector<ActorRef> calculators;
        for (int i = 0; i < 4; ++i)
        {
            calculators.push_back(system.CreateActorOf(system.GetDefaultDispatcher(),
                                                       "Calculator" + std::to_string(i),
                                                       Builder<CalculatorActor>()));
        }
        for (int c = 0; c < Clients; ++c)
        {
            ActorRef client =
                system.CreateActorOf(system.GetDefaultDispatcher(), "Client" + std::to_string(c),
                                     Builder<ScriptedActor>());
            // The client number is copied because the loop moves on while the scripts run on other
            // threads. The list of calculators is complete before the first client exists and is
            // only read from then on.
            client->Tell(std::make_unique<ScriptMessage>([&, c](ResumableActor& self) {
                             for (int i = 0; i < CallsPerClient; ++i)
                             {
                                 // Spreads the calls over the four targets: client 3 on its call 2
                                 // uses index 5 % 4 = 1 and expects 3 + 2 = 5.
                                 const ActorRef& target = calculators[(c + i) % 4];
                                 // The current actor is checked after the await has returned, so
                                 // it shows that the context was set up again on whichever thread
                                 // resumed the call.
                                 if (self.AwaitCall(0, target, &Calculator::Add, c, i) == c + i &&
                                     CurrentActor() == &self)
                                 {
                                     ++correct;
                                 }
                             }
                             ++finished;
                         }),
                         nullptr);
        }
        // Bounds the wait, so a lost resumption ends in a failed count below and not in a test
        // that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (finished < Clients && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(finished.load(), Clients);
    // 16 clients with 500 calls each make 8000 correct answers; one wrong sum or lost context
    // shows up here.
    EXPECT_EQ(correct.load(), Clients * CallsPerClient);
}

} // namespace MethodCallTestsLocal
