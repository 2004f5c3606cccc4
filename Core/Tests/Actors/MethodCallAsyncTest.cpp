#include "Actors/Actor.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/MessageBlocks.h"
#include "Actors/QueryExecution.h"
#include "Actors/ResumableActorHost.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Allocations/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace MethodCallAsyncTestLocal {

class Keeper
{
public:
    virtual ~Keeper() = default;
    virtual std::string Keep(const std::string& text) = 0;
    virtual int Add(int a, int b) = 0;
    virtual void Note(const std::string& text) = 0;
};

// Serves Keeper and runs test scripts on its fiber. While `holding`, calls wait unanswered
// until the test releases them, so that a test can act between the sending and the running of
// a call.
class KeeperActor : public ResumableActor, public Keeper
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (auto* script = dynamic_cast<ScriptMessage*>(message.get()))
        {
            script->Run(*this);
        }
        else if (dynamic_cast<QueryBase*>(message.get()) != nullptr)
        {
            std::unique_ptr<QueryBase> query(static_cast<QueryBase*>(message.release()));
            if (holding)
            {
                held.push_back(std::move(query));
            }
            else
            {
                ExecuteQueryCall<Keeper>(*query, *this);
            }
        }
    }

    void Release()
    {
        std::vector<std::unique_ptr<QueryBase>> releasing = std::move(held);
        held.clear();
        holding = false;
        for (auto& query : releasing)
        {
            ExecuteQueryCall<Keeper>(*query, *this);
        }
    }

    std::string Keep(const std::string& text) override { return text; }
    int Add(int a, int b) override { return a + b; }
    void Note(const std::string& text) override { notes.push_back(text); }

    bool holding = false;
    std::vector<std::unique_ptr<QueryBase>> held;
    std::vector<std::string> notes;
};

class MethodCallAsyncTest : public ::testing::Test
{
protected:
    ActorRef Create(const std::string& name)
    {
        ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                              [] { return std::make_unique<KeeperActor>(); });
        system.RunUntilIdle();
        return actor;
    }
    void Script(const ActorRef& actor, std::function<void(ResumableActor&)> script)
    {
        actor->Tell(std::make_unique<ScriptMessage>(std::move(script)), nullptr);
    }
    template <typename Function>
    auto In(const ActorRef& actor, Function function)
    {
        return ActorsTest::RunInActor<KeeperActor>(system, actor, function);
    }
    std::size_t ParkedCalls(const ActorRef& actor)
    {
        return In(actor, [](KeeperActor& self) {
            return static_cast<ResumableActorHost*>(self.GetHost())->GetSuspendedCallCount();
        });
    }

    TestActorSystem system;
};

// The callee sees the text as it was when the call was made, though the caller changes and then
// destroys its own string while the call waits, in both forms of the call.
TEST_F(MethodCallAsyncTest, ConstReferenceArgumentsAreCopiedAtCallTime)
{
    ActorRef keeper = Create("Keeper");
    ActorRef client = Create("Client");
    for (const bool awaiting : {true, false})
    {
        SCOPED_TRACE(awaiting ? "AwaitCall" : "CallMethodAsync");
        In(keeper, [](KeeperActor& self) { self.holding = true; });
        std::optional<std::string> text = "at call time";
        std::string kept;
        FutureRef<std::string> future;
        Script(client, [&](ResumableActor& self) {
            if (awaiting)
            {
                kept = self.AwaitCall(0, keeper, &Keeper::Keep, *text);
            }
            else
            {
                future = CallMethodAsync(self, 0, keeper, &Keeper::Keep, *text);
            }
        });
        system.RunUntilIdle();
        ASSERT_EQ(In(keeper, [](KeeperActor& self) { return self.held.size(); }), 1u);
        *text = "changed";
        text.reset();
        In(keeper, [](KeeperActor& self) { self.Release(); });
        if (!awaiting)
        {
            ASSERT_TRUE(future->IsReady() && future->IsDelivered());
            kept = future->Get();
        }
        EXPECT_EQ(kept, "at call time");
        EXPECT_EQ(ParkedCalls(client), 0u);
    }
}

// Once its promise has passed through the caller's mailbox, a CallMethodAsync future is read
// without parking the caller and without a single heap allocation, whether it holds a value or
// an error.
TEST_F(MethodCallAsyncTest, AProcessedFutureIsReadWithoutSuspendingOrAllocating)
{
    ActorRef keeper = Create("Keeper");
    ActorRef client = Create("Client");
    FutureRef<int> sum;
    FutureRef<void> refused;
    std::uint64_t callAllocations = 0;
    Script(client, [&](ResumableActor& self) {
        const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
        const std::size_t keptBefore = MessageBlocks::KeptOnThisThread();
        sum = CallMethodAsync(self, 5, keeper, &Keeper::Add, 2, 3);
        // Blocks the thread kept serve too: the call releases none of its own meanwhile.
        callAllocations = ActorsTest::AllocationsOnThisThread() - before + keptBefore -
                          MessageBlocks::KeptOnThisThread();
        refused = CallMethodAsync(self, 5, ActorRef(), &Keeper::Note, std::string("lost"));
    });
    system.RunUntilIdle();
    ASSERT_TRUE(sum->IsReady() && sum->IsDelivered());
    ASSERT_TRUE(refused->IsReady() && refused->IsDelivered());
    // The counters see the call's own objects: bound call, promise, future, query.
    EXPECT_GE(callAllocations, 4u);

    int value = 0;
    std::uint64_t allocations = 1;
    bool stopped = false;
    Script(client, [&](ResumableActor& self) {
        const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
        value = self.Await(sum);
        allocations = ActorsTest::AllocationsOnThisThread() - before;
        try
        {
            self.Await(refused);
        }
        catch (const ActorStoppedException&)
        {
            stopped = true;
        }
    });
    // Would the await park, nothing could resume it: the promise has come already.
    system.RunUntilIdle();
    EXPECT_EQ(value, 5);
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(ParkedCalls(client), 0u);
    EXPECT_TRUE(sum->IsRetrieved());
}

// An await that parks hands its host the list of futures it waits for: once a task has parked,
// its later awaits of one future reuse a list instead of allocating one with its buffer each.
TEST_F(MethodCallAsyncTest, AwaitsOfOneFutureAllocateNoListOfTheirOwn)
{
    ActorRef keeper = Create("Keeper");
    ActorRef client = Create("Client");
    constexpr int Awaits = 100;
    int total = 0;
    std::uint64_t allocations = 0;
    Script(client, [&](ResumableActor& self) {
        total = self.AwaitCall(0, keeper, &Keeper::Add, 0, 1);
        for (int i = 0; i < Awaits; ++i)
        {
            FutureRef<int> sum = CallMethodAsync(self, 0, keeper, &Keeper::Add, total, 1);
            const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
            total = self.Await(sum);
            allocations += ActorsTest::AllocationsOnThisThread() - before;
        }
    });
    system.RunUntilIdle();
    EXPECT_EQ(total, Awaits + 1);
    EXPECT_EQ(ParkedCalls(client), 0u);
    // The callee's result message, and now and then a mailbox's buffer.
    EXPECT_LT(allocations, 2u * Awaits);
}

// Each task that parks hands its host a record of the parked call; a host whose calls park one
// after another reuses the record of the last one that completed instead of allocating anew.
TEST_F(MethodCallAsyncTest, TasksParkingOneAfterAnotherReuseTheirHostsRecord)
{
    ActorRef keeper = Create("Keeper");
    ActorRef client = Create("Client");
    constexpr int Tasks = 50;
    int total = 0;
    std::uint64_t allocations = 0;
    for (int i = 0; i < Tasks; ++i)
    {
        Script(client, [&](ResumableActor& self) {
            FutureRef<int> sum = CallMethodAsync(self, 0, keeper, &Keeper::Add, total, 1);
            const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
            total = self.Await(sum);
            allocations += ActorsTest::AllocationsOnThisThread() - before;
        });
        system.RunUntilIdle();
    }
    EXPECT_EQ(total, Tasks);
    EXPECT_EQ(ParkedCalls(client), 0u);
    // The callee's result message, and now and then a mailbox's buffer or the first record.
    EXPECT_LT(allocations, 3u * Tasks / 2);
}

// Tasks that park in a run, all waiting at once, as the calls of a proxy do while their answers
// are out: each resumes with its own answer, and a later run of as many parks reuses the records
// and future lists the earlier run gave back instead of allocating them again.
TEST_F(MethodCallAsyncTest, TasksParkedInARunEachResumeWithTheirOwnAnswerAndReuseTheirRecords)
{
    ActorRef keeper = Create("Keeper");
    ActorRef client = Create("Client");
    constexpr int Tasks = 40;
    std::vector<int> answers(Tasks, -1);
    auto runOfParks = [&] {
        In(keeper, [](KeeperActor& self) { self.holding = true; });
        for (int i = 0; i < Tasks; ++i)
        {
            Script(client, [&answers, &keeper, i](ResumableActor& self) {
                answers[i] = self.AwaitCall(0, keeper, &Keeper::Add, i, 1000);
            });
        }
        const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
        system.RunUntilIdle();
        const std::uint64_t parking = ActorsTest::AllocationsOnThisThread() - before;
        EXPECT_EQ(ParkedCalls(client), static_cast<std::size_t>(Tasks));
        In(keeper, [](KeeperActor& self) { self.Release(); });
        system.RunUntilIdle();
        EXPECT_EQ(ParkedCalls(client), 0u);
        for (int i = 0; i < Tasks; ++i)
        {
            EXPECT_EQ(answers[i], i + 1000) << "task " << i;
        }
        return parking;
    };
    const std::uint64_t firstRun = runOfParks();
    answers.assign(Tasks, -1);
    const std::uint64_t secondRun = runOfParks();
    // The query each call sends, and then its record and list in the first run only.
    EXPECT_LE(secondRun + 2u * Tasks, firstRun);
}

// Calls in a steady run, waiting and not, take their messages and futures from the blocks the
// thread kept from the calls before: the global allocator is left with what the arguments need.
TEST_F(MethodCallAsyncTest, CallsInASteadyRunAllocateNoBlocksOfTheirOwn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's builds keep no blocks";
#endif
    ActorRef keeper = Create("Keeper");
    ActorRef client = Create("Client");
    constexpr int Calls = 200;
    int total = 0;
    std::uint64_t allocations = 0;
    auto run = [&](bool counted) {
        Script(client, [&, counted](ResumableActor& self) {
            const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
            for (int i = 0; i < Calls; ++i)
            {
                total = self.AwaitCall(0, keeper, &Keeper::Add, total, 1);
                FutureRef<int> sum = CallMethodAsync(self, 0, keeper, &Keeper::Add, total, 1);
                total = self.Await(sum);
            }
            if (counted)
            {
                allocations = ActorsTest::AllocationsOnThisThread() - before;
            }
        });
        system.RunUntilIdle();
    };
    run(false);
    run(true);
    EXPECT_EQ(total, 4 * Calls);
    // Each call made five blocks (call, promise, future, query, result) before they were kept:
    // 2,000 here. What is left are the chunks of the mailboxes' and the ready queue's deques, one
    // for every few dozen messages.
    EXPECT_LT(allocations, static_cast<std::uint64_t>(Calls) / 4);
}

// A future dropped at once does not cancel the call: it runs later from the target's mailbox,
// also when the target is the caller itself.
TEST_F(MethodCallAsyncTest, ADroppedFutureStillRunsTheCall)
{
    ActorRef keeper = Create("Keeper");
    Script(keeper, [&](ResumableActor& self) {
        CallMethodAsync(self, 0, self.GetSelf().lock(), &Keeper::Note, std::string("later"));
        EXPECT_TRUE(static_cast<KeeperActor&>(self).notes.empty());
    });
    system.RunUntilIdle();
    EXPECT_EQ(In(keeper, [](KeeperActor& self) { return self.notes; }),
              std::vector<std::string>{"later"});
    EXPECT_EQ(ParkedCalls(keeper), 0u);
}

// The query MakeCallQuery builds carries the call at its priority with the reply one step above,
// names the caller as its sender and the target as its future's callee, and is not sent.
TEST_F(MethodCallAsyncTest, MakeCallQueryBuildsWithoutSending)
{
    ActorRef keeper = Create("Keeper");
    ActorRef client = Create("Client");
    In(keeper, [](KeeperActor& self) { self.holding = true; });
    const struct
    {
        MessagePriority call;
        MessagePriority reply;
    } cases[] = {{-5, 0}, {0, 5}, {5, 10}, {7, 5}, {10, 10}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.call));
        In(client, [&](KeeperActor& self) {
            auto query = self.MakeCallQuery(c.call, keeper, &Keeper::Add, 20, 22);
            const FutureRef<int> future = query->GetTypedFuture();
            EXPECT_EQ(query->GetPriority(), c.call);
            EXPECT_EQ(future->GetPriority(), c.call);
            EXPECT_TRUE(query->IsSentBy(self.GetSelf()));
            EXPECT_EQ(future->GetCallee().lock(), keeper);
            KeeperActor direct;
            auto* call = dynamic_cast<BoundMethodCall<Keeper, int>*>(query->GetCall());
            ASSERT_NE(call, nullptr);
            auto result = call->Invoke(&direct);
            EXPECT_EQ(result->TakeValue(), 42);
        });
    }
    system.RunUntilIdle();
    EXPECT_TRUE(In(keeper, [](KeeperActor& self) { return self.held.empty(); }));
}

// A call that cannot be delivered, to a stopped actor or through an empty reference, fails with
// ActorStoppedException in both forms; no caller is left waiting.
TEST_F(MethodCallAsyncTest, UndeliverableCallsFailWithActorStopped)
{
    ActorRef client = Create("Client");
    ActorRef stopped = Create("Stopped");
    system.StopActor(stopped, 1);
    for (const ActorRef& target : {stopped, ActorRef()})
    {
        SCOPED_TRACE(target ? "stopped target" : "empty reference");
        int failures = 0;
        FutureRef<int> future;
        Script(client, [&](ResumableActor& self) {
            try
            {
                self.AwaitCall(0, target, &Keeper::Add, 1, 1);
            }
            catch (const ActorStoppedException&)
            {
                ++failures;
            }
            future = CallMethodAsync(self, 0, target, &Keeper::Add, 1, 1);
        });
        system.RunUntilIdle();
        EXPECT_EQ(failures, 1);
        ASSERT_TRUE(future->IsReady() && future->IsDelivered());
        EXPECT_THROW(future->Get(), ActorStoppedException);
        EXPECT_EQ(ParkedCalls(client), 0u);
    }
}

// A call message without a bound operation fails with std::bad_function_call, which reaches the
// caller as it was thrown.
TEST_F(MethodCallAsyncTest, AnEmptyBoundCallFailsTheCaller)
{
    ActorRef keeper = Create("Keeper");
    KeeperActor direct;
    MethodCallMessageBase<Keeper, int> empty{std::function<int(Keeper*)>()};
    EXPECT_THROW(empty.Invoke(&direct), std::bad_function_call);

    auto promise = std::make_unique<Promise<int>>(keeper);
    const FutureRef<int> future = promise->GetTypedFuture();
    keeper->Tell(std::make_unique<Query<int>>(ActorRefWeak(),
                                              std::make_unique<MethodCallMessageBase<Keeper, int>>(
                                                  std::function<int(Keeper*)>()),
                                              std::move(promise)),
                 nullptr);
    system.RunUntilIdle();
    ASSERT_TRUE(future->IsReady());
    future->MarkDelivered();
    EXPECT_THROW(future->Get(), std::bad_function_call);
}

// Outside an actor's task an awaited call is refused before anything is built or sent.
TEST_F(MethodCallAsyncTest, AwaitCallOutsideAnActorTaskSendsNothing)
{
    ActorRef keeper = Create("Keeper");
    In(keeper, [](KeeperActor& self) { self.holding = true; });
    KeeperActor loose;
    try
    {
        loose.AwaitCall(0, keeper, &Keeper::Note, std::string("never"));
        ADD_FAILURE() << "expected InternalErrorException";
    }
    catch (const InternalErrorException& error)
    {
        EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                     "Async/Await call outside the context of a resumable actor.");
    }
    system.RunUntilIdle();
    EXPECT_TRUE(In(keeper, [](KeeperActor& self) { return self.held.empty(); }));
}

// Get before the future is ready names the future's kind; a stored outcome alone is not enough,
// the promise must have been delivered too.
TEST(MethodCallFutureTest, GetBeforeReadyGivesTheTexts)
{
    // The message, and the throw site: the Get instance itself.
    const auto textOf = [](const std::function<void()>& get) -> std::string {
        try
        {
            get();
        }
        catch (const std::runtime_error& error)
        {
            const auto& wrapper = dynamic_cast<const ExceptionWrapperBase&>(error);
            const std::string function = wrapper.function;
            EXPECT_NE(function.find("Future<"), std::string::npos) << function;
            EXPECT_NE(function.find(">::Get()"), std::string::npos) << function;
            return wrapper.GetWhat();
        }
        return "<nothing thrown>";
    };
    const std::string valueText = "Future<T>::Get called before the future is ready.";
    const std::string voidText = "Future<void>::Get called before the future is ready.";
    for (const bool completed : {false, true})
    {
        SCOPED_TRACE(completed ? "completed, not delivered" : "pending");
        Future<std::string> value;
        Future<void> none;
        if (completed)
        {
            value.SetResult(std::make_unique<ResultMessage<std::string>>("v"));
            none.SetResult(std::make_unique<ResultMessage<void>>());
        }
        EXPECT_EQ(textOf([&] { value.Get(); }), valueText);
        EXPECT_EQ(textOf([&] { none.Get(); }), voidText);
        EXPECT_FALSE(value.IsRetrieved());
        EXPECT_FALSE(none.IsRetrieved());
        if (completed)
        {
            value.MarkDelivered();
            none.MarkDelivered();
            EXPECT_EQ(value.Get(), "v");
            EXPECT_NO_THROW(none.Get());
            EXPECT_TRUE(value.IsRetrieved() && none.IsRetrieved());
        }
    }
}

} // namespace MethodCallAsyncTestLocal
