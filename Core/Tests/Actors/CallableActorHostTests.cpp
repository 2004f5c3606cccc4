#include "Actors/ActorHost.h"
#include "Actors/CallableActorBase.h"
#include "Actors/CallableActorHost.h"
#include "Actors/CancelMessage.h"
#include "Actors/QueryExecution.h"
#include "Actors/ResumableActorHost.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CallableActorHostTestsLocal {

namespace {
class Job
{
public:
    virtual ~Job() = default;
    virtual int Run() = 0;
};

using ActorsTest::HoldingActor;

// Serves Job: each run installs a cancel action and waits for the parking actor, as a method
// that supports cancelling would.
class JobActor : public CallableActorBase, public Job
{
public:
    explicit JobActor(ActorRef parking, int& cancels)
        : m_parking(std::move(parking))
        , m_cancels(cancels)
    {}

    bool TryDispatch(Message& message) override
    {
        auto* query = dynamic_cast<QueryBase*>(&message);
        if (query == nullptr || query->GetCall() == nullptr ||
            query->GetCall()->GetInterface() != typeid(Job))
        {
            return false;
        }
        CancelRecord record;
        SetCurrentCancelRecord(&record);
        query->SetCancelRecord(&record);
        ExecuteQueryCall<Job>(*query, *this);
        SetCurrentCancelRecord(nullptr);
        return true;
    }

    int Run() override
    {
        GetCurrentCancelRecord()->cancelAction = [this] { ++m_cancels; };
        return AwaitCall(0, m_parking, &Job::Run);
    }

private:
    ActorRef m_parking;
    int& m_cancels;
};

class Other
{
public:
    virtual ~Other() = default;
    virtual int Nothing() = 0;
};

template <typename T>
ActorBuilder Builder()
{
    return [] { return std::make_unique<T>(); };
}
} // namespace

TEST(ActorHostFactoryTest, PicksTheHostByTheActorsType)
{
    TestActorSystem system;
    Dispatcher* dispatcher = system.GetDefaultDispatcher();
    const auto hostOf = [&](const ActorRef& actor) {
        return ActorsTest::RunInActor<Actor>(system, actor,
                                             [](Actor& self) { return self.GetHost(); });
    };
    ActorHost* plain = hostOf(system.CreateActorOf(dispatcher, "Plain", Builder<Actor>()));
    ActorHost* resumable =
        hostOf(system.CreateActorOf(dispatcher, "Resumable", Builder<ScriptedActor>()));
    ActorHost* callable =
        hostOf(system.CreateActorOf(dispatcher, "Callable", Builder<CallableActorBase>()));
    EXPECT_EQ(dynamic_cast<ResumableActorHost*>(plain), nullptr);
    EXPECT_NE(dynamic_cast<ResumableActorHost*>(resumable), nullptr);
    EXPECT_EQ(dynamic_cast<CallableActorHost*>(resumable), nullptr);
    EXPECT_NE(dynamic_cast<CallableActorHost*>(callable), nullptr);
    EXPECT_EQ(plain->AsResumableHost(), nullptr);
    EXPECT_EQ(resumable->AsCallableHost(), nullptr);
    EXPECT_NE(callable->AsCallableHost(), nullptr);
}

TEST(CallableActorHostTest, CancelRunsTheActionOnceAndOnlyWhileTheCallRuns)
{
    TestActorSystem system;
    Dispatcher* dispatcher = system.GetDefaultDispatcher();
    int cancels = 0;
    ActorRef parking = system.CreateActorOf(dispatcher, "Parking", Builder<HoldingActor>());
    ActorRef job = system.CreateActorOf(dispatcher, "Job", [parking, &cancels] {
        return std::make_unique<JobActor>(parking, cancels);
    });
    ActorRef client = system.CreateActorOf(dispatcher, "Client", Builder<ScriptedActor>());
    system.RunUntilIdle();

    std::shared_ptr<FutureMessage> future;
    int result = 0;
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                     auto call = MakeMethodCall(&Job::Run);
                     auto promise = std::make_unique<Promise<int>>(job);
                     FutureRef<int> typed = promise->GetTypedFuture();
                     future = typed;
                     job->Tell(std::make_unique<Query<int>>(self.GetSelf(), std::move(call),
                                                            std::move(promise)),
                               self.GetHost());
                     result = self.Await(typed);
                 }),
                 nullptr);
    system.RunUntilIdle();
    ASSERT_NE(future, nullptr);
    ASSERT_NE(future->GetCancelRecord(), nullptr);

    job->Tell(std::make_unique<CancelMessage>(future), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(future->GetCancelRecord()->cancelled);
    job->Tell(std::make_unique<CancelMessage>(future), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(cancels, 1) << "the action ran again";

    ActorsTest::RunInActor<HoldingActor>(system, parking,
                                         [](HoldingActor& actor) { actor.AnswerAll(5); });
    system.RunUntilIdle();
    EXPECT_EQ(result, 5);
    EXPECT_EQ(future->GetCancelRecord(), nullptr);
    job->Tell(std::make_unique<CancelMessage>(future), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(cancels, 1);
}

TEST(CallableActorHostTest, UnservedInterfaceIsNotImplemented)
{
    TestActorSystem system;
    ActorRef callable = system.CreateActorOf(system.GetDefaultDispatcher(), "Callable",
                                             Builder<CallableActorBase>());
    ActorRef client =
        system.CreateActorOf(system.GetDefaultDispatcher(), "Client", Builder<ScriptedActor>());
    std::string outcome;
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                     try
                     {
                         self.AwaitCall(0, callable, &Other::Nothing);
                     }
                     catch (const NotImplementedException& error)
                     {
                         outcome = dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
                     }
                 }),
                 nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(outcome, "This operation is not implemented.");
}

} // namespace CallableActorHostTestsLocal
