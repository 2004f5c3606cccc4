#include "MetaStore/MetaStore/StaleMetaObserversRegistry.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Writes its name into the shared journal for every invalidation it hears of.
class JournalObserver : public CallableActor<StaleMetadataObserver>
{
public:
    JournalObserver(std::string name, std::vector<std::string>& journal)
        : name(std::move(name))
        , journal(journal)
    {}

    void OnStaleMetadataDetected() override { journal.push_back(name + " detected"); }
    void OnStaleMetadataInvalidated() override { journal.push_back(name); }

private:
    std::string name;
    std::vector<std::string>& journal;
};

class StaleMetaObserversRegistryTest : public ::testing::Test
{
protected:
    StaleMetaObserversRegistryTest()
        : host(system.CreateActorOf(system.GetDefaultDispatcher(), "Store",
                                    [] { return std::make_unique<ScriptedActor>(); }))
    {
        system.RunUntilIdle();
    }

    ActorRef CreateObserver(const std::string& name)
    {
        ActorRef observer = system.CreateActorOf(system.GetDefaultDispatcher(), name, [this, name] {
            return std::make_unique<JournalObserver>(name, journal);
        });
        system.RunUntilIdle();
        return observer;
    }

    // Runs the call on the hosting actor, as the synchroniser does, and lets the messages arrive.
    void OnHost(const std::function<void(StaleMetaObserversRegistry&)>& call)
    {
        host->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) { call(registry); }),
                   nullptr);
        system.RunUntilIdle();
    }

    // What the observers heard since the last look.
    std::vector<std::string> TakeJournal() { return std::exchange(journal, {}); }

    TestActorSystem system;
    ActorRef host;
    std::vector<std::string> journal;
    StaleMetaObserversRegistry registry;
};

TEST_F(StaleMetaObserversRegistryTest, IdsAreNeverReusedAndObserversHearInIdOrder)
{
    EXPECT_EQ(registry.RegisterStaleMetaObserver(CreateObserver("one")), 1u);
    EXPECT_EQ(registry.RegisterStaleMetaObserver(CreateObserver("two")), 2u);
    EXPECT_EQ(registry.RegisterStaleMetaObserver(CreateObserver("three")), 3u);
    registry.DeregisterStaleMetaObserver(2);
    EXPECT_EQ(registry.RegisterStaleMetaObserver(CreateObserver("four")), 4u);

    LogCapture capture("StaleMetadata");
    OnHost([](auto& stale) {
        stale.ArmStaleNotifications();
        stale.OnStaleMetadataInvalidated();
    });
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"one", "three", "four"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                 "Notifying observers about stale metadata invalidation..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Stale metadata observers notified!"));
}

TEST_F(StaleMetaObserversRegistryTest, AnInvalidationBeforeArmingWaitsForTheArmingCall)
{
    registry.RegisterStaleMetaObserver(CreateObserver("a"));
    registry.RegisterStaleMetaObserver(CreateObserver("b"));

    OnHost([](auto& stale) { stale.OnStaleMetadataInvalidated(); });
    EXPECT_TRUE(TakeJournal().empty());

    OnHost([](auto& stale) { stale.ArmStaleNotifications(); });
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"a", "b"}));

    OnHost([](auto& stale) { stale.ArmStaleNotifications(); });
    EXPECT_TRUE(TakeJournal().empty());

    // Armed: every invalidation is a round of its own.
    OnHost([](auto& stale) {
        stale.OnStaleMetadataInvalidated();
        stale.OnStaleMetadataInvalidated();
    });
    std::vector<std::string> heard = TakeJournal();
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a", "b", "b"}));
}

TEST_F(StaleMetaObserversRegistryTest, ArmingWithoutAnInvalidationSendsNothing)
{
    registry.RegisterStaleMetaObserver(CreateObserver("a"));
    OnHost([](auto& stale) { stale.ArmStaleNotifications(); });
    EXPECT_TRUE(TakeJournal().empty());
    OnHost([](auto& stale) { stale.OnStaleMetadataInvalidated(); });
    EXPECT_EQ(TakeJournal(), std::vector<std::string>{"a"});
}

TEST_F(StaleMetaObserversRegistryTest, UnknownIdsAreRefusedAndChangeNothing)
{
    registry.RegisterStaleMetaObserver(CreateObserver("a"));
    registry.DeregisterStaleMetaObserver(1);
    registry.RegisterStaleMetaObserver(CreateObserver("b"));
    for (const std::uint32_t id : {1u, 9u})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { registry.DeregisterStaleMetaObserver(id); }),
                  "Invalid registration id");
    }
    OnHost([](auto& stale) {
        stale.ArmStaleNotifications();
        stale.OnStaleMetadataInvalidated();
    });
    EXPECT_EQ(TakeJournal(), std::vector<std::string>{"b"});
}

} // namespace
