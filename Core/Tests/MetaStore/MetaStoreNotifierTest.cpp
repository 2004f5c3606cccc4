/*
 * Checks how a notifier passes lists of key updates on to registered observer actors: which
 * updates reach which observer, in what order, and what remains when a call fails. Tests register
 * recording observers with a key filter and a scope, then send two lists, the first for all-keys
 * observers and the second for cached-keys ones. Sending needs a running actor, so the fixture
 * runs Notify as a task of a store actor, drains the system and then reads what each observer
 * recorded. The notifier belongs to the fixture, so its ids and counts start afresh in each test.
 */
#include "MetaStore/MetaStore/MetaStoreNotifier.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/MetaStoreUpdate.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/RecordingMetaStoreObserver.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreNotifierTestLocal {

namespace {

using Scope = MetaStoreObservable::Scope;
using UpdateList = std::vector<std::shared_ptr<MetaStoreUpdate>>;

// The name is the first element of the key's tuple, which is where Prefix and Keys read it back.
BoxedKey Key(const std::string& name)
{
    return BoxedKey(KeySpaces::App, MakeTuple(name));
}

// Without a state the value carries none at all, which differs from carrying a live state; the
// records test relies on this for its "plain" key.
BoxedValue Value(const std::string& text, std::optional<std::uint8_t> state = std::nullopt)
{
    BoxedValue value = BoxedValue::FromValue(MakeTuple(text));
    if (state)
    {
        value.SetState(*state);
    }
    return value;
}

std::shared_ptr<MetaStoreUpdate> Put(const std::string& key, const std::string& value,
                                     std::optional<BoxedValue> previous = std::nullopt)
{
    return std::make_shared<MetaStoreUpdate>(
        MetaStoreUpdate::MakePut(Key(key), Value(value), std::move(previous)));
}

// Passes an empty value to MakeDelete; the records test expects the delivered record to hold no
// value at all.
std::shared_ptr<MetaStoreUpdate> Delete(const std::string& key,
                                        std::optional<BoxedValue> previous = std::nullopt)
{
    return std::make_shared<MetaStoreUpdate>(
        MetaStoreUpdate::MakeDelete(Key(key), BoxedValue(), std::move(previous)));
}

MetaStoreNotifier::KeyFilter Prefix(const std::string& prefix)
{
    // With start position 0, rfind can match nowhere but at the beginning, so this is a
    // starts-with test: "a" accepts "a1" and rejects "b1", and an empty prefix accepts each name.
    return
        [prefix](const ConstTuple& key) { return key.Get(0).TextAsString().rfind(prefix, 0) == 0; };
}

// (to cached-keys observers, to all-keys observers)
std::pair<std::uint64_t, std::uint64_t> Counts(std::uint64_t cached, std::uint64_t all)
{
    return {cached, all};
}

std::vector<std::string> Keys(const MetaStoreTransaction& transaction)
{
    std::vector<std::string> keys;
    // Order and duplicates are kept, so comparing the result also checks the order of delivery.
    for (const auto& update : transaction)
    {
        keys.push_back(ConstTuple(update->key).Get(0).TextAsString());
    }
    return keys;
}

class MetaStoreNotifierTest : public ::testing::Test
{
protected:
    // The store actor is created from `system`, so `system` has to be declared before `store`.
    // Running until idle lets the actor start before a test talks to it.
    MetaStoreNotifierTest()
        : store(system.CreateActorOf(system.GetDefaultDispatcher(), "Store",
                                     [] { return std::make_unique<ScriptedActor>(); }))
    {
        system.RunUntilIdle();
    }

    ActorRef CreateObserver(const std::string& name)
    {
        ActorRef observer = system.CreateActorOf(system.GetDefaultDispatcher(), name, [] {
            return std::make_unique<RecordingMetaStoreObserver>();
        });
        system.RunUntilIdle();
        return observer;
    }

    // Runs the function as a task of the store actor, as the commit path runs Notify, lets the
    // messages arrive and rethrows what the function threw.
    void OnStore(const std::function<void()>& function)
    {
        // The exception is carried out by hand so that it reaches the test's EXPECT_THROW instead
        // of ending inside the actor. The script refers to locals of this method, so it has to run
        // within the RunUntilIdle below, before they go away.
        std::exception_ptr failure;
        store->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                        try
                        {
                            function();
                        }
                        catch (...)
                        {
                            failure = std::current_exception();
                        }
                    }),
                    nullptr);
        system.RunUntilIdle();
        if (failure)
        {
            std::rethrow_exception(failure);
        }
    }

    void Notify(const UpdateList& first, const UpdateList& second)
    {
        OnStore([&] { notifier.Notify(first, second); });
    }

    // Returns a copy taken inside the observer. Reading does not clear the record, so the sizes
    // that tests compare are totals since the observer was created.
    std::vector<MetaStoreTransaction> Received(const ActorRef& observer)
    {
        return ActorsTest::RunInActor<RecordingMetaStoreObserver>(
            system, observer, [](RecordingMetaStoreObserver& actor) { return actor.received; });
    }

    TestActorSystem system;
    ActorRef store;
    MetaStoreNotifier notifier;
};

TEST_F(MetaStoreNotifierTest, IdsGrowAndAreNeverReused)
{
    const ActorRef observer = CreateObserver("Observer");
    EXPECT_EQ(notifier.RegisterObserver(Prefix(""), observer, Scope::AllKeys), 1u);
    notifier.DeregisterObserver(1);
    EXPECT_EQ(notifier.RegisterObserver(Prefix(""), observer, Scope::CachedKeys), 2u);
    EXPECT_EQ(notifier.RegisterObserver(Prefix(""), observer, Scope::AllKeys), 3u);

    // Id 1 was given out and already removed, 7 was not given out yet; both are refused in the
    // same way.
    for (const std::uint32_t id : {1u, 7u})
    {
        try
        {
            notifier.DeregisterObserver(id);
            ADD_FAILURE() << "no throw for id " << id;
        }
        catch (const ExceptionWrapper<InvalidArgumentException>& error)
        {
            EXPECT_STREQ(error.GetWhat(), "Invalid registration id");
            EXPECT_EQ(error.arguments, std::vector<std::string>{std::to_string(id)});
        }
    }
    // The failed calls changed nothing: both registrations still deliver.
    Notify({Put("a", "1")}, {Put("a", "1", Value("0"))});
    // One observer holds two registrations, ids 2 and 3, one in each scope, so it gets two
    // messages instead of a merged one.
    EXPECT_EQ(Received(observer).size(), 2u);
    EXPECT_EQ(notifier.GetNotificationCounts(), Counts(1, 1));
}

TEST_F(MetaStoreNotifierTest, EachObserverGetsTheUpdatesItsFilterAcceptsInOneMessage)
{
    const ActorRef allA = CreateObserver("AllA");
    const ActorRef allEverything = CreateObserver("AllEverything");
    const ActorRef allNone = CreateObserver("AllNone");
    const ActorRef cached = CreateObserver("Cached");
    const ActorRef unregistered = CreateObserver("Unregistered");
    notifier.RegisterObserver(Prefix("a"), allA, Scope::AllKeys);
    notifier.RegisterObserver(Prefix(""), allEverything, Scope::AllKeys);
    notifier.RegisterObserver(Prefix("z"), allNone, Scope::AllKeys);
    notifier.RegisterObserver(Prefix("b"), cached, Scope::CachedKeys);

    // From the first list, "a" selects a1 and a2, the empty prefix all three, and "z" nothing.
    // From the second list, "b" selects b1.
    Notify({Put("a1", "new"), Put("b1", "new"), Delete("a2")},
           {Put("a1", "new", Value("old")), Put("b1", "new"),
            Delete("a2", Value("gone", ConstBoxedValue::DeletedState))});

    const auto toA = Received(allA);
    const auto toEverything = Received(allEverything);
    ASSERT_EQ(toA.size(), 1u);
    ASSERT_EQ(toEverything.size(), 1u);
    EXPECT_EQ(Keys(toA[0]), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(Keys(toEverything[0]), (std::vector<std::string>{"a1", "b1", "a2"}));
    // One record per update, shared by every observer that selected it.
    EXPECT_EQ(toA[0][0].get(), toEverything[0][0].get());
    // The same record sits at different positions: a2 is second among the updates for "a" but
    // third in the full list, after a1 and b1.
    EXPECT_EQ(toA[0][1].get(), toEverything[0][2].get());
    EXPECT_TRUE(Received(allNone).empty());
    EXPECT_TRUE(Received(unregistered).empty());

    const auto toCached = Received(cached);
    ASSERT_EQ(toCached.size(), 1u);
    EXPECT_EQ(Keys(toCached[0]), std::vector<std::string>{"b1"});
    // Messages are counted, not updates or registrations: three all-keys observers are registered,
    // but the one whose filter accepted nothing got no message, which leaves 2.
    EXPECT_EQ(notifier.GetNotificationCounts(), Counts(1, 2));
}

TEST_F(MetaStoreNotifierTest, RecordsCarryValuesAndPreviousValuesAsTheUpdatesHadThem)
{
    const ActorRef cached = CreateObserver("Cached");
    notifier.RegisterObserver(Prefix(""), cached, Scope::CachedKeys);

    BoxedValue stamped = Value("old");
    stamped.SetState(ConstBoxedValue::LiveState);
    // Five cases in one list: an added key, a replaced one, a delete over a deleted-state value, a
    // delete without a previous value, and a delete over a value without state.
    Notify({}, {Put("new", "v"), Put("replaced", "v", stamped),
                Delete("deleted", Value("was", ConstBoxedValue::DeletedState)), Delete("never"),
                Delete("plain", Value("was"))});

    const auto received = Received(cached);
    ASSERT_EQ(received.size(), 1u);
    const MetaStoreTransaction& records = received[0];
    // The records keep the order of the list.
    ASSERT_EQ(Keys(records),
              (std::vector<std::string>{"new", "replaced", "deleted", "never", "plain"}));
    const auto& added = *records[0];
    EXPECT_EQ(added.kind, 1);
    ASSERT_TRUE(added.value);
    EXPECT_EQ(added.value->ToString(), MakeTuple(std::string("v")).ToString());
    EXPECT_FALSE(added.previousValue);
    EXPECT_FALSE(added.previousState);

    const auto& replaced = *records[1];
    ASSERT_TRUE(replaced.previousValue);
    EXPECT_EQ(replaced.previousValue->ToString(), MakeTuple(std::string("old")).ToString());
    // The state is reported beside the previous value, and comes from the SetState call on
    // `stamped`.
    EXPECT_EQ(replaced.previousState, ConstBoxedValue::LiveState);

    const auto& deleted = *records[2];
    EXPECT_EQ(deleted.kind, 2);
    EXPECT_FALSE(deleted.value);
    ASSERT_TRUE(deleted.previousValue);
    EXPECT_EQ(deleted.previousValue->ToString(), MakeTuple(std::string("was")).ToString());
    EXPECT_EQ(deleted.previousState, ConstBoxedValue::DeletedState);

    const auto& never = *records[3];
    EXPECT_EQ(never.kind, 2);
    EXPECT_FALSE(never.value);
    EXPECT_FALSE(never.previousValue);
    EXPECT_FALSE(never.previousState);

    // A previous value without version data has no state.
    EXPECT_TRUE(records[4]->previousValue);
    EXPECT_FALSE(records[4]->previousState);
}

TEST_F(MetaStoreNotifierTest, EachListReachesOnlyItsOwnScope)
{
    const ActorRef all = CreateObserver("All");
    const ActorRef cached = CreateObserver("Cached");
    notifier.RegisterObserver(Prefix(""), all, Scope::AllKeys);
    notifier.RegisterObserver(Prefix(""), cached, Scope::CachedKeys);

    Notify({Put("a", "1")}, {});
    EXPECT_EQ(Received(all).size(), 1u);
    EXPECT_TRUE(Received(cached).empty());

    Notify({}, {Put("a", "1")});
    EXPECT_EQ(Received(all).size(), 1u);
    EXPECT_EQ(Received(cached).size(), 1u);
    // Counts add up over calls: (0, 1) after the first Notify and (1, 1) after the second.
    EXPECT_EQ(notifier.GetNotificationCounts(), Counts(1, 1));
}

TEST_F(MetaStoreNotifierTest, DeregisteredObserversHearNothingAndOrderIsKept)
{
    const ActorRef kept = CreateObserver("Kept");
    const ActorRef dropped = CreateObserver("Dropped");
    notifier.RegisterObserver(Prefix(""), kept, Scope::AllKeys);
    const std::uint32_t droppedId = notifier.RegisterObserver(Prefix(""), dropped, Scope::AllKeys);
    notifier.DeregisterObserver(droppedId);

    // Several notifications sent while the observer has not run yet arrive in sending order.
    OnStore([&] {
        // All three calls run in one task of the store actor, so the observer cannot take its
        // first message before the third is sent. They still have to arrive as three messages.
        for (const char* key : {"1", "2", "3"})
        {
            notifier.Notify({Put(key, "v")}, {});
        }
    });

    const auto received = Received(kept);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(Keys(received[0]), std::vector<std::string>{"1"});
    EXPECT_EQ(Keys(received[2]), std::vector<std::string>{"3"});
    EXPECT_TRUE(Received(dropped).empty());
}

TEST_F(MetaStoreNotifierTest, FailuresLeaveWhatWasSentSent)
{
    const ActorRef first = CreateObserver("First");
    const ActorRef second = CreateObserver("Second");
    // This observer is registered ahead of the one whose filter throws, and its message has to go
    // out although the call as a whole fails.
    notifier.RegisterObserver(Prefix(""), first, Scope::AllKeys);
    notifier.RegisterObserver(
        [](const ConstTuple&) -> bool { throw std::runtime_error("filter failed"); }, second,
        Scope::AllKeys);

    EXPECT_THROW(Notify({Put("a", "1")}, {}), std::runtime_error);
    EXPECT_EQ(Received(first).size(), 1u);
    // The message sent before the failure stays counted.
    EXPECT_EQ(notifier.GetNotificationCounts(), Counts(0, 1));

    // A null update is refused before anything goes out.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Notify({nullptr}, {}); }),
              "Null update in a remote update list");
    // The throwing filter is still registered, so getting InvalidArgumentException instead of its
    // runtime_error shows that the null is found before that filter runs. The total of 1 is the
    // message from the earlier call.
    EXPECT_EQ(Received(first).size(), 1u);
}

TEST_F(MetaStoreNotifierTest, SendingNeedsAnActor)
{
    const ActorRef observer = CreateObserver("Observer");
    // The calls below go straight to the notifier, outside OnStore, so no actor is running. Key
    // "b" fails the filter and nothing has to be sent; key "a" passes and the send throws.
    notifier.RegisterObserver(Prefix("a"), observer, Scope::AllKeys);
    // Nothing to send: no actor needed.
    EXPECT_NO_THROW(notifier.Notify({Put("b", "1")}, {}));
    EXPECT_THROW(notifier.Notify({Put("a", "1")}, {}), InternalErrorException);
    // A send that throws is not counted.
    EXPECT_EQ(notifier.GetNotificationCounts(), Counts(0, 0));
}

} // namespace

} // namespace MetaStoreNotifierTestLocal
