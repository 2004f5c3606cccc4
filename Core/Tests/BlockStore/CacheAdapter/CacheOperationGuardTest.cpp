#include "BlockStore/Cache/CacheOperationGuard.h"

#include "Actors/CompletionSignal.h"
#include "Actors/ResumableActor.h"
#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace CacheOperationGuardTestLocal {

using BlockStore::CacheGuard;
using BlockStore::CacheOperationGuard;
using BlockStore::CacheReconfigurationGuard;

// One actor with one guard; every operation is a script on its fiber that records when it
// begins and ends and waits for the test to let it go.
struct GuardFixture : ::testing::Test
{
    GuardFixture()
    {
        actor = system.CreateActorOf(&system.GetDispatcher(), "Cache",
                                     [] { return std::make_unique<ScriptedActor>(); });
        Run([this] { guard = std::make_unique<CacheGuard>(CurrentActor()); });
    }

    ~GuardFixture() override
    {
        // Let whatever still waits finish, then drop the guard on the actor.
        while (release.HasWaiters())
        {
            release.NotifyAll();
            system.RunUntilIdle();
        }
        Run([this] { guard.reset(); });
    }

    template <typename Function>
    void Run(Function function)
    {
        auto done = ActorsTest::SendScript(actor, function);
        system.RunUntilIdle();
        done.get();
    }

    // A block operation that holds its guard until released.
    std::future<void> StartOperation(const std::string& name)
    {
        auto future = ActorsTest::SendScript(actor, [this, name] {
            CacheOperationGuard operation(*guard);
            events.push_back(name + " begins");
            release.Await();
            events.push_back(name + " ends");
        });
        system.RunUntilIdle();
        return future;
    }

    // An enable or disable that holds its section until released.
    std::future<void> StartReconfiguration(const std::string& name)
    {
        auto future = ActorsTest::SendScript(actor, [this, name] {
            CacheReconfigurationGuard section(*guard);
            events.push_back(name + " begins");
            release.Await();
            events.push_back(name + " ends");
        });
        system.RunUntilIdle();
        return future;
    }

    // What a block operation that arrives now meets: "" when admitted, else the error's brief
    // report.
    std::string TryOperation()
    {
        auto result = ActorsTest::SendScript(actor, [this]() -> std::string {
            try
            {
                CacheOperationGuard operation(*guard);
                return "";
            }
            catch (const BlockStore::CacheStoppedException& error)
            {
                const auto* details = dynamic_cast<const ExceptionWrapperBase*>(&error);
                return details != nullptr ? details->GetBriefReport() : "unwrapped";
            }
        });
        system.RunUntilIdle();
        return result.get();
    }

    void ReleaseOne()
    {
        release.NotifyOne();
        system.RunUntilIdle();
    }

    TestActorSystem system;
    ActorRef actor;
    std::unique_ptr<CacheGuard> guard;
    CompletionSignal release;
    std::vector<std::string> events;
};

} // namespace CacheOperationGuardTestLocal

using namespace CacheOperationGuardTestLocal;

TEST_F(GuardFixture, OperationsDuringAReconfigurationFailAtOnceAndPassAgainAfterIt)
{
    EXPECT_EQ(TryOperation(), "");
    auto read = StartOperation("read");
    auto disable = StartReconfiguration("disable");

    const std::string refused = TryOperation();
    EXPECT_NE(refused.find("Cache stopping."), std::string::npos) << refused;
    EXPECT_NE(refused.find("All IO calls will be rejected during cache enable/disable."),
              std::string::npos)
        << refused;

    ReleaseOne(); // the read
    EXPECT_NE(TryOperation(), "");
    ReleaseOne(); // the disable
    disable.get();
    read.get();
    EXPECT_EQ(TryOperation(), "");
    EXPECT_EQ(events, (std::vector<std::string>{"read begins", "read ends", "disable begins",
                                                "disable ends"}));
}

TEST_F(GuardFixture, AReconfigurationWaitsForEveryRunningOperation)
{
    auto first = StartOperation("read 1");
    auto second = StartOperation("read 2");
    auto third = StartOperation("read 3");
    auto disable = StartReconfiguration("disable");
    ReleaseOne();
    ReleaseOne();
    EXPECT_EQ(events.back(), "read 2 ends");
    ReleaseOne();
    EXPECT_EQ(events, (std::vector<std::string>{"read 1 begins", "read 2 begins", "read 3 begins",
                                                "read 1 ends", "read 2 ends", "read 3 ends",
                                                "disable begins"}));
    ReleaseOne();
    disable.get();
}

TEST_F(GuardFixture, TwoReconfigurationsRunOneAfterTheOtherEachRefusingOperations)
{
    auto enable = StartReconfiguration("enable");
    auto disable = StartReconfiguration("disable");
    EXPECT_EQ(events, (std::vector<std::string>{"enable begins"}));
    EXPECT_NE(TryOperation(), "");

    ReleaseOne();
    enable.get();
    EXPECT_EQ(events.back(), "disable begins");
    // The second section closes the fresh lock the first one left.
    EXPECT_NE(TryOperation(), "");

    ReleaseOne();
    disable.get();
    EXPECT_EQ(TryOperation(), "");
}

TEST_F(GuardFixture, DroppingTheGuardWaitsForRunningOperations)
{
    auto read = StartOperation("read");
    auto drop = ActorsTest::SendScript(actor, [this] {
        guard.reset();
        events.push_back("dropped");
    });
    system.RunUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"read begins"}));
    ReleaseOne();
    drop.get();
    read.get();
    EXPECT_EQ(events, (std::vector<std::string>{"read begins", "read ends", "dropped"}));
}
