// The users of an actor shared by name: the last one stops it, and uses taken and given back on
// several threads at once never hand out an actor that is stopping or a second one of the name.

#include "FileSystem/Client/SharedActorUsers.h"

#include "Actors/ActorState.h"
#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Support/Actors/HoldingActor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SharedActorUsersTestLocal {

constexpr const char* Name = "SharedStore";

// A null reference is read as Undefined and so counts as not live. An actor that has not reached
// Running yet does count, because Initial and Starting are accepted.
bool IsLive(const ActorRef& actor)
{
    const ActorState state = actor ? actor->GetState() : ActorState::Undefined;
    return state == ActorState::Initial || state == ActorState::Starting ||
           state == ActorState::Running;
}

class SharedActorUsersTest : public testing::Test
{
protected:
    // Runs before the members are destroyed, so the actors stop while the counter still exists.
    ~SharedActorUsersTest() override { system.Stop(30); }

    // The factory handed over counts its runs, so created tells how many actors were really made,
    // not how many uses were taken.
    ActorRef Acquire()
    {
        return SharedActorUsers::Acquire(system, Name, [this] {
            ++created;
            return system.CreateActorOf(system.GetDefaultDispatcher(), Name, [] {
                return std::make_unique<ActorsTest::HoldingActor>();
            });
        });
    }

    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    std::atomic<int> created{0};
};

} // namespace SharedActorUsersTestLocal

using namespace SharedActorUsersTestLocal;

TEST_F(SharedActorUsersTest, TheLastUserStopsTheActorAndTheNextOneMakesItAgain)
{
    const ActorRef first = Acquire();
    const ActorRef second = Acquire();
    // Two uses, one actor: the second Acquire must return the existing one without running the
    // factory.
    ASSERT_EQ(first, second);
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(SharedActorUsers::CountUsers(system, Name), 2u);

    SharedActorUsers::Release(system, Name, 30);
    EXPECT_TRUE(IsLive(first));
    SharedActorUsers::Release(system, Name, 30);
    EXPECT_EQ(system.GetActor(Name), nullptr);
    EXPECT_EQ(SharedActorUsers::CountUsers(system, Name), 0u);
    // A release without a use changes nothing.
    SharedActorUsers::Release(system, Name, 30);

    // The count is back at zero, so this runs the factory a second time. The old actor is still
    // held in first, which lets the two be compared.
    const ActorRef again = Acquire();
    EXPECT_NE(again, first);
    EXPECT_TRUE(IsLive(again));
    EXPECT_EQ(created.load(), 2);
    SharedActorUsers::Release(system, Name, 30);
}

TEST_F(SharedActorUsersTest, UsesOnSeveralThreadsNeverGetAStoppingActor)
{
    std::atomic<int> stale{0};
    std::vector<std::thread> users;
    for (int user = 0; user < 4; ++user)
    {
        users.emplace_back([&] {
            // Four threads of 50 rounds make 200 checks. How often the count drops to zero in
            // between depends on scheduling, so created is not checked.
            for (int round = 0; round < 50; ++round)
            {
                const ActorRef actor = Acquire();
                // Checked while this thread holds its use: a Release on another thread must not
                // have stopped the actor or let a second one take the name.
                stale += !IsLive(actor) || system.GetActor(Name) != actor;
                SharedActorUsers::Release(system, Name, 30);
            }
        });
    }
    for (std::thread& user : users)
    {
        user.join();
    }
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(system.GetActor(Name), nullptr);
    EXPECT_EQ(SharedActorUsers::CountUsers(system, Name), 0u);
}
