/*
 * Tests a list of event handlers and the handler type that turns an event into a message to an
 * actor. The list tests use recorders that write to a shared journal, so the journal's content
 * shows who was notified, in which order and with what value. The actor tests first go through a
 * real actor in a test system, which has to run until idle before its journal is compared. Expiry
 * and equality are then checked on handlers alone, with a counting reference standing in for the
 * actor.
 */
#include "Actors/ActorEventHandler.h"
#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records what it handled; equal to another of its kind with the same name.
class NamedEventRecorder : public EventHandlerBase<std::string>
{
public:
    NamedEventRecorder(std::string name, std::vector<std::string>* journal)
        : name(std::move(name))
        , journal(journal)
    {}

    // The value is changed only after it was recorded, and only in this handler's own copy. With
    // "b" registered before "a", the journal must read "b:x", "a:x"; a change leaking into the
    // next call would show up as "a:x (changed)".
    void Handle(std::string value) override
    {
        journal->push_back(name + ":" + value);
        value += " (changed)";
    }

    bool IsEqual(const EventHandlerBase<std::string>& other) const override
    {
        // The cast gives null for a handler of another kind, which then counts as unequal. The
        // journal is left out of the comparison.
        const auto* same = dynamic_cast<const NamedEventRecorder*>(&other);
        return same != nullptr && same->name == name;
    }

private:
    std::string name;
    // Not owned: the journal must outlive the recorder, so the tests declare it before the handler
    // list.
    std::vector<std::string>* journal;
};

TEST(EventHandlersTest, KeepsOneOfEachInRegistrationOrder)
{
    std::vector<std::string> journal;
    EventHandlers<std::string> handlers;
    EXPECT_TRUE(handlers.Add(std::make_shared<NamedEventRecorder>("b", &journal)));
    EXPECT_TRUE(handlers.Add(std::make_shared<NamedEventRecorder>("a", &journal)));
    // A different object with an equal name is a duplicate: it is refused, and the first "b" keeps
    // its place ahead of "a".
    EXPECT_FALSE(handlers.Add(std::make_shared<NamedEventRecorder>("b", &journal)));

    handlers.Notify("x");
    EXPECT_EQ(journal, (std::vector<std::string>{"b:x", "a:x"}));

    // Removal goes by equality, not by identity.
    EXPECT_TRUE(handlers.Remove(std::make_shared<NamedEventRecorder>("b", &journal)));
    // The equal handler is already gone, so a second removal finds nothing and reports false.
    EXPECT_FALSE(handlers.Remove(std::make_shared<NamedEventRecorder>("b", &journal)));
    journal.clear();
    handlers.Notify("y");
    EXPECT_EQ(journal, (std::vector<std::string>{"a:y"}));
}

TEST(EventHandlersTest, EmptyHandlerIsRefusedAndLeavesTheListAlone)
{
    std::vector<std::string> journal;
    EventHandlers<std::string> handlers;
    handlers.Add(std::make_shared<NamedEventRecorder>("a", &journal));
    EXPECT_THROW(handlers.Add(nullptr), ExceptionWrapper<InvalidArgumentException>);
    // Unlike adding, removing an empty handler does not throw; it just reports that nothing was
    // removed.
    EXPECT_FALSE(handlers.Remove(nullptr));
    EXPECT_EQ(handlers.Size(), 1u);
}

// Both operations take one int, so a single handler type can be bound to either, and two handlers
// can differ in nothing but their operation.
class TemperatureSink
{
public:
    virtual ~TemperatureSink() = default;
    virtual void OnTemperature(int degrees) = 0;
    virtual void OnPressure(int pascals) = 0;
};

class TemperatureSinkActor : public CallableActor<TemperatureSink>
{
public:
    explicit TemperatureSinkActor(std::shared_ptr<std::vector<std::string>> journal)
        : journal(std::move(journal))
    {}

    void OnTemperature(int degrees) override
    {
        // The priority goes into the entry, so 21 degrees handled at priority 0 reads "t21@0".
        journal->push_back("t" + std::to_string(degrees) + "@" +
                           std::to_string(GetCurrentPriority()));
    }
    void OnPressure(int pascals) override { journal->push_back("p" + std::to_string(pascals)); }

private:
    // Shared with the test, because the test's own pointer is destroyed before the actor system,
    // which is declared earlier.
    std::shared_ptr<std::vector<std::string>> journal;
};

using TemperatureHandler = ActorEventHandler<TemperatureSink, int>;

TEST(ActorEventHandlerTest, SendsTheOperationToTheActorAtPriorityZero)
{
    TestActorSystem system;
    auto journal = std::make_shared<std::vector<std::string>>();
    const ActorRef sink = system.CreateActorOf(system.GetDefaultDispatcher(), "Sink", [journal] {
        return std::make_unique<TemperatureSinkActor>(journal);
    });
    system.RunUntilIdle();

    EventHandlers<int> handlers;
    handlers.Add(std::make_shared<TemperatureHandler>(sink, &TemperatureSink::OnTemperature));
    // Same actor but another operation, so this is no duplicate, and the one event below reaches
    // the sink twice, in registration order.
    handlers.Add(std::make_shared<TemperatureHandler>(sink, &TemperatureSink::OnPressure));
    handlers.Notify(21);
    system.RunUntilIdle();

    EXPECT_EQ(*journal, (std::vector<std::string>{"t21@0", "p21"}));
    system.StopActor(sink, 5);
}

// A reference that counts what it is told, for checking what a handler sends without an actor.
class CountingActorRef : public ActorRefBase
{
public:
    // The message is destroyed on return; only the count remains.
    void Tell(std::unique_ptr<Message>, ActorHostBase*) override { ++told; }
    std::string GetName() const override { return "counting"; }
    ActorState GetState() const override { return ActorState::Undefined; }

    int told = 0;
};

TEST(ActorEventHandlerTest, DropsEventsOnceTheActorIsGone)
{
    const auto target = std::make_shared<CountingActorRef>();
    // The handler's reference shares the lifetime of `owner`, not of the counter it points to, so
    // the counter can still be read after the reference has expired.
    auto owner = std::make_shared<int>(0);
    TemperatureHandler handler(ActorRefWeak(ActorRef(owner, target.get())),
                               &TemperatureSink::OnTemperature);
    handler.Handle(1);
    EXPECT_EQ(target->told, 1);

    // The strong reference built for the handler was a temporary, so this drops the last owner and
    // the weak reference expires. The next event must then be dropped without an error, leaving
    // the count at 1.
    owner.reset();
    handler.Handle(2);
    EXPECT_EQ(target->told, 1);
}

TEST(ActorEventHandlerTest, EqualWhenSameActorAndSameOperation)
{
    const ActorRef first = std::make_shared<CountingActorRef>();
    // Both references report the same name, so only their identity can tell them apart.
    const ActorRef second = std::make_shared<CountingActorRef>();
    const TemperatureHandler reference(first, &TemperatureSink::OnTemperature);

    struct Case
    {
        const char* name;
        TemperatureHandler other;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same actor, same operation", {first, &TemperatureSink::OnTemperature}, true},
        {"same actor, other operation", {first, &TemperatureSink::OnPressure}, false},
        {"other actor, same operation", {second, &TemperatureSink::OnTemperature}, false},
        {"no actor", {ActorRefWeak(), &TemperatureSink::OnTemperature}, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(reference.IsEqual(c.other), c.equal) << c.name;
        // Asked in both directions, since equality must not depend on which handler is asked.
        EXPECT_EQ(c.other.IsEqual(reference), c.equal) << c.name;
    }
    // Two handlers without an actor are equal if their operation matches, although neither equals
    // one with a live actor.
    const TemperatureHandler none(ActorRefWeak(), &TemperatureSink::OnTemperature);
    EXPECT_TRUE(none.IsEqual(TemperatureHandler(ActorRefWeak(), &TemperatureSink::OnTemperature)));
}

} // namespace
