#include "Actors/Actor.h"
#include "Actors/PromiseDelivery.h"
#include "Actors/ResultMessage.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A future completed inside a task of the actor that awaits it needs no trip through the
// mailbox; every other completion still makes one, and nobody who waits is left behind.
namespace PromiseDeliveryTestLocal {

using Trace = std::vector<std::string>;

class PromiseDeliveryTest : public ::testing::Test
{
protected:
    PromiseDeliveryTest()
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Awaiter",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~PromiseDeliveryTest() override { system.Stop(10); }

    void Script(std::function<void(ResumableActor&)> script)
    {
        actor->Tell(std::make_unique<ScriptMessage>(std::move(script)), nullptr);
    }

    // A message told to the actor now, which records when it runs.
    void Queue()
    {
        Script([this](ResumableActor&) { trace.push_back("queued message"); });
    }

    static std::unique_ptr<Promise<int>> Completed(int value)
    {
        auto promise = std::make_unique<Promise<int>>();
        promise->GetTypedFuture()->SetResult(std::make_unique<ResultMessage<int>>(value));
        return promise;
    }

    TestActorSystem system;
    ActorRef actor;
    Trace trace;
};

TEST_F(PromiseDeliveryTest, CompletedInTheAwaitersOwnTaskItIsAwaitedWithoutParking)
{
    Script([this](ResumableActor& self) {
        Queue();
        std::unique_ptr<Promise<int>> promise = Completed(7);
        const FutureRef<int> future = promise->GetTypedFuture();
        DeliverPromise(actor, std::move(promise));
        EXPECT_TRUE(future->IsDelivered());
        trace.push_back("got " + std::to_string(self.Await(future)));
    });
    system.RunUntilIdle();
    // The message queued before the delivery waits for the task, which did not park.
    EXPECT_EQ(trace, (Trace{"got 7", "queued message"}));
}

// Each of these goes through the mailbox: the task parks and the message queued first runs
// before it resumes.
TEST_F(PromiseDeliveryTest, OtherCompletionsStillPassThroughTheMailbox)
{
    // Completed by the test thread, outside any task of the actor.
    {
        SCOPED_TRACE("completed outside the actor");
        trace.clear();
        std::unique_ptr<Promise<int>> promise = Completed(1);
        const FutureRef<int> future = promise->GetTypedFuture();
        Queue();
        DeliverPromise(actor, std::move(promise));
        EXPECT_FALSE(future->IsDelivered());
        Script([&](ResumableActor& self) {
            trace.push_back("got " + std::to_string(self.Await(future)));
        });
        system.RunUntilIdle();
        EXPECT_EQ(trace, (Trace{"queued message", "got 1"}));
    }
    // A continuation is to run on the actor when the promise arrives.
    {
        SCOPED_TRACE("with a continuation");
        trace.clear();
        Script([this](ResumableActor& self) {
            Queue();
            std::unique_ptr<Promise<int>> promise = Completed(2);
            const FutureRef<int> future = promise->GetTypedFuture();
            future->SetThen([this](FutureMessage*) { trace.push_back("continuation"); });
            DeliverPromise(actor, std::move(promise));
            trace.push_back("got " + std::to_string(self.Await(future)));
        });
        system.RunUntilIdle();
        EXPECT_EQ(trace, (Trace{"queued message", "continuation", "got 2"}));
    }
    // Another task of the actor already waits for the future: it is resumed, after the task that
    // completed the future.
    {
        SCOPED_TRACE("a parked call waits");
        trace.clear();
        std::unique_ptr<Promise<int>> promise = std::make_unique<Promise<int>>();
        const FutureRef<int> future = promise->GetTypedFuture();
        Script([&](ResumableActor& self) {
            trace.push_back("waiting");
            trace.push_back("got " + std::to_string(self.Await(future)));
        });
        system.RunUntilIdle();
        Script([&](ResumableActor&) {
            future->SetResult(std::make_unique<ResultMessage<int>>(3));
            DeliverPromise(actor, std::move(promise));
            trace.push_back("completed");
        });
        system.RunUntilIdle();
        EXPECT_EQ(trace, (Trace{"waiting", "completed", "got 3"}));
    }
}

} // namespace PromiseDeliveryTestLocal
