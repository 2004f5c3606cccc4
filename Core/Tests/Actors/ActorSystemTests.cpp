/*
 * Drives the actor system through its public calls: creating roots and children, resolving
 * addresses, sending delayed messages and stopping. Cases built on TestActorSystem are
 * single-threaded: messages wait until the test drains them, so a check placed before RunUntilIdle
 * sees the state from before delivery. RunInActor carries a lambda into an actor's own turn, for
 * calls such as CreateChild that belong there. The last three cases use a real ActorSystem with
 * dispatcher threads, so they wait by the clock or run in a child process.
 */
#include "Actors/Actor.h"
#include "Actors/ActorAddress.h"
#include "Actors/ActorSystem.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Actors/Transport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ActorSystemTestsLocal {

using ActorsTest::RunInActor;

namespace {
// Adds nothing to Actor, so tests using it see the base class's start, stop and child handling.
class PlainActor : public Actor
{};

// Counts the ordinary messages it receives.
class CountingActor : public Actor
{
public:
    explicit CountingActor(std::atomic<int>& received)
        : m_received(received)
    {}
    void OnReceive(std::unique_ptr<Message>) override { ++m_received; }

private:
    // Belongs to the test, which declares it before the system so that it outlives the actor and
    // can still be read once the system is gone. Atomic because the threaded test increments it on
    // a dispatcher thread while the test thread polls it.
    std::atomic<int>& m_received;
};

// Finishes its own stop only when told to (a message after the stop): stands for an actor whose
// subtree takes a while to stop.
class SlowStoppingActor : public Actor
{
public:
    // With no children this does nothing, which leaves the stop open: the state already reads
    // Stopped, but the parent still counts this actor among its children. With children the base
    // call goes ahead.
    void StopChildren() override
    {
        if (HasChildren())
        {
            Actor::StopChildren();
        }
    }
    // Calls the base version by name, because the override above would do nothing for a childless
    // actor.
    void FinishStop() { Actor::StopChildren(); }
};

// Never finishes its stop.
class StuckActor : public Actor
{
public:
    // Leaves out the base call that completes a stop, so waiting for this actor can end only by
    // running out of time.
    void StopChildren() override {}
};

// Fixes the builder's return type to a plain Actor pointer, for lambdas that throw or return null
// and so have no concrete actor type to offer.
ActorBuilder Make(std::function<std::unique_ptr<Actor>()> builder)
{
    return builder;
}

// Makes a new default-constructed T at each call; an actor whose constructor takes arguments needs
// its own lambda instead.
template <typename T>
ActorBuilder Builder()
{
    return [] { return std::make_unique<T>(); };
}
} // namespace

TEST(ActorSystemTest, GeneratedNamesCountFromOne)
{
    TestActorSystem system;
    Dispatcher* dispatcher = system.GetDefaultDispatcher();
    EXPECT_EQ(system.CreateActorOf(dispatcher, "", Builder<PlainActor>())->GetName(), "1");
    EXPECT_EQ(system.CreateActorOf(dispatcher, "Named", Builder<PlainActor>())->GetName(), "Named");
    // An explicit name in between uses up no number, so the third actor is "2" and not "3".
    EXPECT_EQ(system.CreateActorOf(dispatcher, "", Builder<PlainActor>())->GetName(), "2");
}

TEST(ActorSystemTest, DuplicateRootNameThrowsAndKeepsTheFirst)
{
    TestActorSystem system;
    ActorRef first = system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager",
                                          Builder<PlainActor>());
    // Caught by hand rather than with EXPECT_THROW, because the message must name the actor that
    // clashed.
    try
    {
        system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager",
                             Builder<PlainActor>());
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_NE(std::string(error.what())
                      .find("Actor 'ClientConfigManager' already exists in the actor system."),
                  std::string::npos);
    }
    EXPECT_EQ(system.GetActor("ClientConfigManager"), first);
}

TEST(ActorSystemTest, FailingBuilderIsRethrownAndEntersNothing)
{
    TestActorSystem system;
    // No messages are drained here, so the exception can come out only if the builder runs within
    // CreateActorOf itself rather than in the actor's first turn.
    EXPECT_THROW(system.CreateActorOf(
                     system.GetDefaultDispatcher(), "Broken",
                     Make([]() -> std::unique_ptr<Actor> { THROW_EXCEPTION(InitException()); })),
                 InitException);
    EXPECT_EQ(system.GetActor("Broken"), nullptr);
    // A builder that returns null without throwing is refused as an invalid argument.
    EXPECT_THROW(system.CreateActorOf(system.GetDefaultDispatcher(), "Null",
                                      Make([] { return std::unique_ptr<Actor>(); })),
                 InvalidArgumentException);
}

TEST(ActorSystemTest, ResolvesRootActorsByNameOnly)
{
    TestActorSystem system;
    ActorRef root = system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager",
                                         Builder<PlainActor>());
    system.RunUntilIdle();
    EXPECT_EQ(system.GetActor("ClientConfigManager"), root);
    // One leading slash makes no difference to the lookup.
    EXPECT_EQ(system.GetActor("/ClientConfigManager"), root);
    EXPECT_EQ(system.GetActor("Unknown"), nullptr);
    ActorRef child = RunInActor<PlainActor>(system, root, [](PlainActor& actor) {
        return actor.CreateChild("Child", Builder<PlainActor>());
    });
    ASSERT_NE(child, nullptr);
    // The child exists, but its bare name finds nothing: the lookup covers root names, not names
    // further down.
    EXPECT_EQ(system.GetActor("Child"), nullptr);
    // An address with a host part needs a transport for its scheme.
    EXPECT_EQ(system.GetActor("actor.tcp://host:1234/x/ClientConfigManager"), nullptr);
    // This address has a host part as well, "local", and its scheme actor.direct has no transport
    // registered here, so it fails although a root of that name exists.
    EXPECT_EQ(system.GetActor(MakeLocalActorAddress("x", "ClientConfigManager")), nullptr);
}

// A plain path is looked up as it is, without being parsed; every other text as the path of the
// URI it parses to: both ways must name the same actors.
TEST(ActorSystemTest, PlainPathsAndParsedAddressesNameTheSameActors)
{
    TestActorSystem system;
    ActorRef echo =
        system.CreateActorOf(system.GetDefaultDispatcher(), "Echo", Builder<PlainActor>());
    // The slash is part of a single root name; there is no actor f00d with a child Echo.
    ActorRef nested =
        system.CreateActorOf(system.GetDefaultDispatcher(), "f00d/Echo", Builder<PlainActor>());
    system.RunUntilIdle();
    // Plain rows must match as written apart from one leading slash, so "Echo/" and "echo" find
    // nothing. The other rows go through the URI parser, which cuts off the query and fragment and
    // decodes escapes: %45 becomes E and %2F a slash before the name is looked up.
    const struct
    {
        const char* address;
        bool plain;
        ActorRef expected;
    } cases[] = {
        {"Echo", true, echo},
        {"/Echo", true, echo},
        {"f00d/Echo", true, nested},
        {"/f00d/Echo", true, nested},
        {"Echo/", true, nullptr},
        {"echo", true, nullptr},
        {"", true, nullptr},
        {"%45cho", false, echo},
        {"Echo?x=1", false, echo},
        {"Echo#part", false, echo},
        {"f00d%2FEcho", false, nested},
        // An authority makes it an address of another process.
        {"//f00d/Echo", false, nullptr},
        // A scheme without an authority leaves a local path, as for any local address.
        {"x:Echo", false, echo},
    };
    for (const auto& entry : cases)
    {
        // Checked along with the result, since both routes can give the same actor and the lookup
        // alone would not show which one was taken.
        EXPECT_EQ(IsPlainActorPath(entry.address), entry.plain) << entry.address;
        EXPECT_EQ(system.GetActor(entry.address), entry.expected) << entry.address;
    }
}

TEST(ActorSystemTest, AddressesThroughRegisteredTransport)
{
    // Counts its starts and stops and answers each lookup with a preset actor, keeping the path it
    // was asked for.
    class FakeTransport : public Transport
    {
    public:
        void Start() override { ++starts; }
        void Stop() override { ++stops; }
        // Must equal the scheme of the address looked up below, as that is what leads the system
        // to this transport.
        std::string GetScheme() const override { return "actor.tcp"; }
        ActorRef GetActor(const Poco::URI& address) override
        {
            lastPath = address.getPath();
            return target;
        }
        int starts = 0;
        int stops = 0;
        std::string lastPath;
        ActorRef target;
    };
    // Shared with the system, so the stop count can be read after the system is destroyed.
    auto transport = std::make_shared<FakeTransport>();
    {
        TestActorSystem system;
        // An ordinary local actor serves as the answer; the test needs just a reference it can
        // recognise.
        transport->target =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Remote", Builder<PlainActor>());
        system.RegisterTransport(transport);
        // Registering a transport starts it at once, without waiting for a first lookup.
        EXPECT_EQ(transport->starts, 1);
        EXPECT_EQ(system.GetActor("actor.tcp://hub:9000/p/p/Service"), transport->target);
        // The transport receives the whole path, not merely the last segment.
        EXPECT_EQ(transport->lastPath, "/p/p/Service");
        // The transport outlives the system, so a reference left in it would keep the actor alive
        // past the system's end.
        transport->target.reset();
    }
    EXPECT_EQ(transport->stops, 1);
}

TEST(ActorSystemTest, MakesLocalAddresses)
{
    EXPECT_EQ(MakeLocalActorAddress("abc", "FileStore"), "actor.direct://local/abc/FileStore");
}

TEST(ActorSystemTest, ChildCreationNeedsTheSystemAndUniqueNames)
{
    // Built directly instead of through CreateActorOf, so it belongs to no system and cannot
    // create children.
    PlainActor loose;
    EXPECT_THROW(loose.CreateChild("c", Builder<PlainActor>()), InvalidStateException);

    TestActorSystem system;
    ActorRef root =
        system.CreateActorOf(system.GetDefaultDispatcher(), "Root", Builder<PlainActor>());
    system.RunUntilIdle();
    const bool duplicateRefused = RunInActor<PlainActor>(system, root, [](PlainActor& actor) {
        ActorRef first = actor.CreateChild("Worker", Builder<PlainActor>());
        try
        {
            actor.CreateChild("Worker", Builder<PlainActor>());
        }
        catch (const InvalidArgumentException&)
        {
            // The count of 1 shows that the refused child left nothing behind, and the lookup that
            // the first one was not replaced.
            return actor.GetChild("Worker") == first && actor.GetChildCount() == 1;
        }
        return false;
    });
    EXPECT_TRUE(duplicateRefused);
}

TEST(ActorSystemTest, RootLeavesTableOnlyAfterItsLastChildStopped)
{
    TestActorSystem system;
    ActorRef parent =
        system.CreateActorOf(system.GetDefaultDispatcher(), "Parent", Builder<PlainActor>());
    system.RunUntilIdle();
    std::vector<ActorRef> children;
    for (const char* name : {"A", "B", "C"})
    {
        children.push_back(RunInActor<PlainActor>(system, parent, [name](PlainActor& actor) {
            return actor.CreateChild(name, Builder<SlowStoppingActor>());
        }));
    }
    system.RunUntilIdle();
    // After this stop the parent and all three children read Stopped, yet each child's stop is
    // still open, so the state alone does not tell when an actor is finished.
    parent->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(parent->GetState(), ActorState::Stopped);
    for (const ActorRef& child : children)
    {
        EXPECT_EQ(child->GetState(), ActorState::Stopped);
    }
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        // Checked before each finish, so the parent must still be found after 0, 1 and 2 children
        // are done and vanish with the third.
        EXPECT_EQ(system.GetActor("Parent"), parent) << "after " << i << " children finished";
        RunInActor<SlowStoppingActor>(system, children[i],
                                      [](SlowStoppingActor& child) { child.FinishStop(); });
    }
    EXPECT_EQ(system.GetActor("Parent"), nullptr);
}

TEST(ActorSystemTest, StopActorWaitsForTheRootAndReturnsAtOnceForChildren)
{
    TestActorSystem system;
    // A null reference is accepted and has no effect.
    system.StopActor(nullptr, 1);
    ActorRef root =
        system.CreateActorOf(system.GetDefaultDispatcher(), "Root", Builder<PlainActor>());
    system.RunUntilIdle();
    ActorRef child = RunInActor<PlainActor>(system, root, [](PlainActor& actor) {
        return actor.CreateChild("Child", Builder<PlainActor>());
    });
    system.RunUntilIdle();
    // For a child the stop message is only sent: nothing ran meanwhile on this thread.
    system.StopActor(child, 1);
    EXPECT_EQ(child->GetState(), ActorState::Running);
    system.RunUntilIdle();
    EXPECT_EQ(child->GetState(), ActorState::Stopped);
    EXPECT_EQ(root->GetState(), ActorState::Running);
    // For a root the call itself runs the pending messages until the stop is complete, so no
    // RunUntilIdle is needed before the checks.
    system.StopActor(root, 1);
    EXPECT_EQ(root->GetState(), ActorState::Stopped);
    EXPECT_EQ(system.GetActor("Root"), nullptr);
}

TEST(ActorSystemTest, ActorWhoseStartFailedStillStops)
{
    class FailingStart : public Actor
    {
    public:
        void OnStart() override { THROW_EXCEPTION(InitException()); }
    };
    // Replaces the end of the process with a note of the reason, so a stop that timed out would
    // show up as an entry in the list.
    class RecordingSystem : public TestActorSystem
    {
    public:
        void Terminate(const std::string& reason) override { reasons.push_back(reason); }
        std::vector<std::string> reasons;
    };
    RecordingSystem system;
    ActorRef failed =
        system.CreateActorOf(system.GetDefaultDispatcher(), "Failed", Builder<FailingStart>());
    system.RunUntilIdle();
    // The failed start alone brings the actor to Stopped, before anyone asks for it.
    EXPECT_EQ(failed->GetState(), ActorState::Stopped);
    // Stopping an actor that is already stopped must still complete within its limit and take it
    // out of the table.
    system.StopActor(failed, 1);
    EXPECT_TRUE(system.reasons.empty());
    EXPECT_EQ(system.GetActor("Failed"), nullptr);
}

TEST(ActorSystemTest, DelayedMessagesFollowTheVirtualClock)
{
    std::atomic<int> received{0};
    TestActorSystem system;
    ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Counter", [&received] {
        return std::make_unique<CountingActor>(received);
    });
    system.RunUntilIdle();
    // A delay of zero or less is due at once: both messages arrive without any move of the clock.
    system.SendDelayed(0, actor, std::make_unique<Message>());
    system.SendDelayed(-3, actor, std::make_unique<Message>());
    system.RunUntilIdle();
    EXPECT_EQ(received, 2);
    system.SendDelayed(100, actor, std::make_unique<Message>());
    // The clock stands one short of the 100 asked for, so nothing may arrive yet; the next step of
    // 1 makes it due exactly.
    system.AdvanceTime(99);
    EXPECT_EQ(received, 2);
    system.AdvanceTime(1);
    EXPECT_EQ(received, 3);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

TEST(ActorSystemTest, DeadLettersAreDroppedAfterTheStop)
{
    std::atomic<int> received{0};
    TestActorSystem system;
    ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Counter", [&received] {
        return std::make_unique<CountingActor>(received);
    });
    // Queued ahead of the stop and therefore still counted; the one told after the stop is
    // dropped, which leaves the count at 1.
    actor->Tell(std::make_unique<Message>(), nullptr);
    system.StopActor(actor, 1);
    actor->Tell(std::make_unique<Message>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(received, 1);
}

TEST(ActorSystemTest, ThreadedSystemDelaysAndStops)
{
    std::atomic<int> received{0};
    std::weak_ptr<ActorRefBase> watched;
    {
        ActorSystem system(std::make_unique<ClientDispatcher>(2));
        ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Counter",
                                 [&received] { return std::make_unique<CountingActor>(received); });
        watched = actor;
        // Taken before the send, so the elapsed time covers the full delay and the lower bound
        // below holds however the threads are scheduled.
        const auto sent = std::chrono::steady_clock::now();
        system.SendDelayed(100, actor, std::make_unique<Message>());
        // The ten-second limit turns a lost message into a failed check instead of a hang.
        while (received == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(received, 1);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(100));
        // Still pending at the stop: a dead letter, never delivered.
        system.SendDelayed(60000, actor, std::make_unique<Message>());
    }
    EXPECT_EQ(received, 1);
    // Neither the stopped system nor the message still waiting for its delay may hold on to the
    // actor.
    EXPECT_TRUE(watched.expired());
}

TEST(ActorSystemDeathTest, StopTimeOutTerminatesTheProcess)
{
    // This style runs the test binary afresh for the child process instead of carrying on from a
    // bare fork, which matters where threads are in play.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ActorSystem system(std::make_unique<ClientDispatcher>(1));
            system.CreateActorOf(system.GetDefaultDispatcher(), "Stuck", Builder<StuckActor>());
            system.Stop(1);
        },
        ::testing::ExitedWithCode(1),
        "Forcefully terminating the process! Reason: Timeout while stopping the actor system.");
}

// With a limit of 0 the stuck actor runs out of time straight away. The reason then names that
// actor, where stopping the whole system names the system.
TEST(ActorSystemDeathTest, StopActorTimeOutNamesTheActor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ActorSystem system(std::make_unique<ClientDispatcher>(1));
            ActorRef stuck =
                system.CreateActorOf(system.GetDefaultDispatcher(), "Stuck", Builder<StuckActor>());
            system.StopActor(stuck, 0);
        },
        ::testing::ExitedWithCode(1),
        "Forcefully terminating the process! Reason: Timeout while stopping Stuck actor.");
}

} // namespace ActorSystemTestsLocal
