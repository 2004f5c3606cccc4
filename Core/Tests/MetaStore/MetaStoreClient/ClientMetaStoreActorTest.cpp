/*
 * Runs the client store actor in virtual time and checks how it starts, synchronises, flushes and
 * copes with failures. The hub and the server session are found by name, so a test that wants them
 * creates them before it starts the client. Calls reach the actor through client.Call or
 * client.OnActor, and background work moves on when the test advances the clock. StartWithProbe
 * brings in a probe through which a test can make the open or a flush fail and count the flushes.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientMetaStoreActorTestLocal {

using ClientStoreTest::ClientStore;

namespace {

std::shared_ptr<KeyStore> NewHubKeyStore()
{
    return std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
}

// The callers look at whether and when an answer comes, not at what it holds, so the widest query
// serves them all.
FetchQuery WholeAppSpace()
{
    return FetchQuery(BoxedRange::ForKeySpace(KeySpaces::App));
}

} // namespace

TEST(ClientMetaStoreActorTest,
     WithoutRemoteKeystoreThereIsNoSchedulerAndSyncCallsOnlySwitchEviction)
{
    TestActorSystem system;
    ClientStore client(system);
    client.Start();

    const SynchronizerControl::SyncStatus status = client.Call(&SynchronizerControl::GetSyncStatus);
    EXPECT_FALSE(status.fullSync);
    EXPECT_EQ(status.progress, 100);
    // Passes quietly because there is no scheduler to refuse it. With a scheduler that is still
    // switched off, the same call throws, as the next test shows.
    EXPECT_NO_THROW(client.Call(&SynchronizerControl::Synchronize));
    EXPECT_NO_THROW(client.Call(&SyncSchedulerInternal::SynchronizeAndReschedule));
    EXPECT_NO_THROW(client.Call(&SynchronizerControl::ResumeSync));
    EXPECT_NO_THROW(client.Call(&SynchronizerControl::SuspendSync));
    // No hub link: a direct hub call is refused.
    EXPECT_THROW(
        client.OnActor([](ClientMetaStoreActor& actor) { actor.FetchDataAsync(WholeAppSpace()); }),
        InvalidStateException);
}

TEST(ClientMetaStoreActorTest, RemoteKeystoreFoundByNameGivesAScheduler)
{
    TestActorSystem system;
    StandInHub hub(system, NewHubKeyStore(), ClientMetaStoreActor::RemoteKeyStoreName);
    ClientStore client(system);
    client.Start();

    // The scheduler starts with synchronisation off.
    EXPECT_THROW(client.Call(&SynchronizerControl::Synchronize), InvalidStateException);
    // Has to come before Synchronize, which is refused until synchronisation is resumed.
    client.Call(&SynchronizerControl::ResumeSync);
    EXPECT_NO_THROW(client.Call(&SynchronizerControl::Synchronize));
}

// Negative priorities are background calls: at most four of them are in flight to the hub.
TEST(ClientMetaStoreActorTest, BackgroundFetchesKeepFourInFlight)
{
    struct Case
    {
        MessagePriority priority;
        int doneAfterOneAnswer;
    };
    // Five fetches are sent at once. At -1 and -5 four go out and are answered at 100 ms; the
    // fifth leaves only then and is answered at 200 ms. At 0 and 5 all five are answered at 100
    // ms, so zero does not count as background.
    for (const Case& c : {Case{-1, 4}, Case{-5, 4}, Case{0, 5}, Case{5, 5}})
    {
        SCOPED_TRACE(static_cast<int>(c.priority));
        TestActorSystem system;
        StandInHub hub(system, NewHubKeyStore(), ClientMetaStoreActor::RemoteKeyStoreName);
        ClientStore client(system);
        client.Start();
        hub.Control().delayMs = 100;

        // Each callback holds the counter by value, so it lives as long as the last of them.
        auto done = std::make_shared<int>(0);
        client.OnActor([&c, done](ClientMetaStoreActor& actor) {
            for (int call = 0; call < 5; ++call)
            {
                actor.FetchDataWithCallback(c.priority, WholeAppSpace(),
                                            [done](FutureMessage*) { ++*done; });
            }
        });
        EXPECT_EQ(*done, 0);
        system.AdvanceTime(100);
        EXPECT_EQ(*done, c.doneAfterOneAnswer);
        system.AdvanceTime(100);
        EXPECT_EQ(*done, 5);
    }
}

TEST(ClientMetaStoreActorTest, StoreThatFailsToOpenIsReplacedByTheFailedStateStore)
{
    TestActorSystem system;
    StandInHub hub(system, NewHubKeyStore(), ClientMetaStoreActor::RemoteKeyStoreName);
    auto session =
        system.CreateActorOf(system.GetDefaultDispatcher(), ClientMetaStoreActor::ServerSessionName,
                             [] { return std::make_unique<ServerSessionStandIn>(); });
    ClientStore client(system);
    // One second, so that the 3000 ms advanced at the end would cover three flushes if the timer
    // had been made.
    client.settings->Set(ClientMetaStoreActor::FlushIntervalSetting, 1);
    client.probe->failOpen = true;
    LogCapture capture;
    client.StartWithProbe();

    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to start: the key store is gone"));
    // A try block instead of EXPECT_THROW, because the message matters: later calls must report
    // the very error that stopped the open.
    try
    {
        client.Call(&TupleKeyStore::CreateWriteBatch);
        ADD_FAILURE() << "the failed-state store answered";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "the key store is gone");
    }
    // The scheduler made before the open is gone with the store it was bound to.
    EXPECT_EQ(client.Call(&SynchronizerControl::GetSyncStatus).progress, 100);
    // A scheduler still in its initial, switched-off state would throw here, so the lack of an
    // exception shows that none is left.
    EXPECT_NO_THROW(client.Call(&SynchronizerControl::Synchronize));
    // The registry was made before the open: observers still register.
    EXPECT_EQ(client.Call(&StaleMetadata::RegisterStaleMetaObserver, session), 1u);
    // Neither the heartbeat subscription nor the periodic flush was made.
    EXPECT_TRUE(ActorsTest::RunInActor<ServerSessionStandIn>(
        system, session, [](ServerSessionStandIn& s) { return s.Observers().empty(); }));
    system.AdvanceTime(3000);
    EXPECT_EQ(client.probe->flushes, 0u);
}

TEST(ClientMetaStoreActorTest, StartFailingBeforeTheRegistryLeavesStaleObserverCallsRefused)
{
    TestActorSystem system;
    StandInHub hub(system, NewHubKeyStore(), ClientMetaStoreActor::RemoteKeyStoreName);
    ClientStore client(system);
    LogCapture capture;
    // No stage of this chain takes a hub link: linking the store to the hub fails.
    client.StartWithProbe(true);

    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to start: "));
    // The start fails earlier than in the test above, before the registry exists, so both observer
    // calls are refused instead of registering with a result of 1.
    EXPECT_THROW(client.Call(&StaleMetadata::RegisterStaleMetaObserver, hub.GetActor()),
                 InvalidStateException);
    EXPECT_THROW(client.Call(&StaleMetadata::DeregisterStaleMetaObserver, 1u),
                 InvalidStateException);
    EXPECT_EQ(client.Call(&SynchronizerControl::GetSyncStatus).progress, 100);
}

TEST(ClientMetaStoreActorTest, HeartbeatOffThenOnSwitchesTheCache)
{
    TestActorSystem system;
    auto session =
        system.CreateActorOf(system.GetDefaultDispatcher(), ClientMetaStoreActor::ServerSessionName,
                             [] { return std::make_unique<ServerSessionStandIn>(); });
    ClientStore client(system);
    client.Start();
    MetaStoreCache* cache = client.FindStage<MetaStoreCache>();
    ASSERT_NE(cache, nullptr);
    // Returns whether the cache is offline, the reverse of its argument: setOnline(false) should
    // give true. The system must run until idle first, so that the session's notice has reached
    // the client before the state is read on the actor. The captured cache is a plain pointer into
    // the client's store, so this is for use before client.Stop() only.
    auto setOnline = [&](bool online) {
        ActorsTest::RunInActor<ServerSessionStandIn>(
            system, session, [online](ServerSessionStandIn& s) { s.SetOnline(online); });
        system.RunUntilIdle();
        return client.OnActor([cache](ClientMetaStoreActor&) { return cache->IsOffline(); });
    };

    // Starting the client subscribed it to the session once; stopping it below must take that
    // subscription away again.
    EXPECT_EQ(ActorsTest::RunInActor<ServerSessionStandIn>(
                  system, session, [](ServerSessionStandIn& s) { return s.Observers().size(); }),
              1u);
    EXPECT_TRUE(setOnline(false));
    EXPECT_FALSE(setOnline(true));

    client.Stop();
    EXPECT_TRUE(ActorsTest::RunInActor<ServerSessionStandIn>(
        system, session, [](ServerSessionStandIn& s) { return s.Observers().empty(); }));
}

TEST(ClientMetaStoreActorTest, PeriodicFlushFollowsTheIntervalAndSurvivesAFailedFlush)
{
    struct Case
    {
        const char* name;
        std::optional<std::uint32_t> interval; // nullopt: no settings at all
        std::int64_t firstFlushMs;
    };
    for (const Case& c : {Case{"every second", 1u, 1000}, Case{"no settings", std::nullopt, 5000},
                          Case{"default", std::optional<std::uint32_t>(), 5000}})
    {
        SCOPED_TRACE(c.name);
        TestActorSystem system;
        ClientStore client(system);
        if (c.interval)
        {
            client.settings->Set(ClientMetaStoreActor::FlushIntervalSetting, *c.interval);
        }
        else if (std::string(c.name) == "no settings")
        {
            // Both cases without an interval reach this chain, and only the name tells them apart:
            // this one removes the settings object, while "default" keeps it with the interval
            // unset. Both then flush every 5000 ms. Renaming the case would change what it tests.
            client.settings = nullptr;
        }
        // Refuses just the first flush. The second one, a full interval later, shows that a
        // failure does not stop the timer.
        client.probe->failFlushes = 1;
        client.StartWithProbe();

        // Stops one millisecond short, at 999 or 4999, to show that the flush comes neither early
        // nor late.
        system.AdvanceTime(c.firstFlushMs - 1);
        EXPECT_EQ(client.probe->flushes, 0u);
        system.AdvanceTime(1);
        EXPECT_EQ(client.probe->flushes, 1u); // refused
        system.AdvanceTime(c.firstFlushMs);
        EXPECT_EQ(client.probe->flushes, 2u);
    }
}

TEST(ClientMetaStoreActorTest, ZeroFlushIntervalFlushesNever)
{
    TestActorSystem system;
    ClientStore client(system);
    // Zero switches the flush off, unlike an unset value, which means 5000 ms. The 60000 ms below
    // would hold twelve flushes at that default.
    client.settings->Set(ClientMetaStoreActor::FlushIntervalSetting, 0);
    client.StartWithProbe();
    system.AdvanceTime(60000);
    EXPECT_EQ(client.probe->flushes, 0u);
}

TEST(ClientMetaStoreActorTest, WriteOnOneClientReachesAnotherThroughTheHub)
{
    TestActorSystem system;
    StandInHub hub(system, NewHubKeyStore(), ClientMetaStoreActor::RemoteKeyStoreName);
    ClientStore writer(system, 1);
    // Both clients live in one actor system, so each is given its own name before it starts.
    writer.name = "Writer";
    writer.Start();
    ClientStore reader(system, 2);
    reader.name = "Reader";
    reader.Start();
    for (ClientStore* client : {&writer, &reader})
    {
        client->Call(&SynchronizerControl::ResumeSync);
    }

    auto batch = writer.Call(&TupleKeyStore::CreateWriteBatch);
    batch->Put(MakeTuple("shared", "doc"), MakeTuple("from writer"));
    writer.Call(&TupleKeyStore::Commit, batch);
    // The writer goes first: its synchronisation brings the record to the hub, from where the
    // reader's fetches it. The other way round, the reader would find nothing there yet.
    writer.Call(&SynchronizerControl::Synchronize);
    reader.Call(&SynchronizerControl::Synchronize);

    // Starting at the bare prefix and ending at Max in the second element takes in each
    // two-element key that begins with "shared", and so the one written above.
    auto iterator = reader.Call(
        &TupleKeyStore::GetIterator,
        KeyRangeQuery(TupleRange(MakeTuple("shared"), MakeTuple("shared", TupleElement::Max()))));
    // Stops the test here if no record came, before the key and value are read from an iterator
    // that has none.
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(iterator->GetKey().ToString(), MakeTuple("shared", "doc").ToString());
    EXPECT_EQ(iterator->GetValue().ToString(), MakeTuple("from writer").ToString());
}

} // namespace ClientMetaStoreActorTestLocal
