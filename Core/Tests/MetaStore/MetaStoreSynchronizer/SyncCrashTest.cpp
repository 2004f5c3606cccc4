#include "Common/KilledChild.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/MetaStoreSynchronizer/ClientTestSupport.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SyncCrashTestLocal {

using namespace SyncTest;
using StageChainTest::Contents;

namespace {

constexpr NodeId ClientId = 1;
constexpr NodeId WriterId = 3;
constexpr int Transactions = 40;
constexpr int KeysPerTransaction = 25;
constexpr std::int64_t HubDelayMs = 10;
// The child stops advancing here, so that the pass never ends before the kill.
constexpr int LastStep = 30;
constexpr int KillAfterSteps = 12;

std::shared_ptr<LMDBStore> OpenLmdb(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

std::string Key(int transaction, int key)
{
    return "t" + std::to_string(100 + transaction) + "/" + std::to_string(100 + key);
}

// A transaction of another node applied on the hub directly, on the actors' thread.
void HubTransaction(TestActorSystem& system, StandInHub& hub, int transaction)
{
    ActorsTest::RunInActor<StandInHubActor>(system, hub.GetActor(), [&](StandInHubActor&) {
        const Version written(WriterId, static_cast<std::uint64_t>(transaction) + 1);
        IncomingData incoming;
        for (int key = 0; key < KeysPerTransaction; ++key)
        {
            incoming.Add(written, Key(transaction, key),
                         AppValue("v", hub.Synchronizer().GetHubTime(), written));
        }
        StageKeyRangeData data = incoming.Build(written, written);
        hub.Synchronizer().ApplyData(&data, StageStoreTime{});
    });
}

// Runs a pass on a slow hub (one batch a step), reporting each virtual step on the pipe; the parent
// kills the child after some of them, wherever the child is then.
[[noreturn]] void RunPassAndReport(TestActorSystem& system, StandInHub& hub, ClientNode& client,
                                   int reportFd)
{
    hub.Control().delayMs = HubDelayMs;
    auto pass = ActorsTest::SendCall(0, client.actor, &ClientSynchronizerControl::Synchronize);
    system.RunUntilIdle();
    for (int step = 0;; ++step)
    {
        if (step == LastStep)
        {
            ::pause();
        }
        system.AdvanceTime(HubDelayMs);
        if (::write(reportFd, &step, sizeof(step)) != sizeof(step))
        {
            ::_exit(2);
        }
        if (pass.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        {
            // The pass must not end before the kill.
            ::_exit(3);
        }
    }
}

class SyncCrashTest : public ::testing::Test
{
protected:
    // Kills the child after `steps` reports.
    static void KillAfter(KilledChild& child, int steps)
    {
        int step = 0;
        for (int read = 0; read < steps; ++read)
        {
            ASSERT_TRUE(child.Read(step)) << "the child ended early";
        }
        const int status = child.Kill();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    }

    ScopedTempFolder hubFolder;
    ScopedTempFolder clientFolder;
};

} // namespace

TEST_F(SyncCrashTest, KilledMidPullResumesWithoutLosingAHubTransaction)
{
    {
        KilledChild child([this](int reportFd) {
            TestActorSystem system;
            StandInHub hub(system, OpenLmdb(hubFolder.Path()));
            ClientNode client(system, hub, ClientId, OpenLmdb(clientFolder.Path()));
            client.Start();
            client.OnStage([](ClientSynchronizer& stage) { stage.SetOfflineMode(true); });
            client.Put({{"offline", "1"}});
            client.OnStage([](ClientSynchronizer& stage) { stage.SetOfflineMode(false); });
            for (int transaction = 0; transaction < Transactions; ++transaction)
            {
                HubTransaction(system, hub, transaction);
            }
            // Keeps the offline value out of the hub: the pass pulls only.
            DebugPointManager::Enable();
            DebugPointManager::Instance().SetCondition("PauseRemoteSync");
            hub.Control().splitKeys = KeysPerTransaction;
            RunPassAndReport(system, hub, client, reportFd);
        });
        KillAfter(child, KillAfterSteps);
    }

    TestActorSystem system;
    StandInHub hub(system, OpenLmdb(hubFolder.Path()));
    ClientNode client(system, hub, ClientId, OpenLmdb(clientFolder.Path()));
    // Opening checks the running checksum (a mismatch throws from the start).
    client.Start(false);
    const Version hubTimeLocal = client.HubTimeLocal();
    ASSERT_GT(hubTimeLocal.GetCounter(), HubSynchronizer::BirthCounter);
    ASSERT_LT(hubTimeLocal, hub.Synchronizer().GetHubTime());
    // Every hub transaction up to the persisted hub time is here; the batch after it may be (its
    // data commits before the hub time moves), none later.
    const Contents pulled = client.Read();
    const auto pulledTransactions =
        static_cast<int>(hubTimeLocal.GetCounter() - HubSynchronizer::BirthCounter);
    for (int key = 0; key < KeysPerTransaction; ++key)
    {
        for (int transaction = 0; transaction < pulledTransactions; ++transaction)
        {
            EXPECT_EQ(pulled.count(Key(transaction, key)), 1u);
        }
        EXPECT_EQ(pulled.count(Key(pulledTransactions + 1, key)), 0u);
    }
    EXPECT_EQ(client.Stored("offline")->GetSTime(), Version());

    // Applying the last pulled hub transaction again changes nothing.
    client.OnStage([&](ClientSynchronizer& stage) {
        FetchQuery again(SyncTimeIndex::MakeRange(hubTimeLocal, hubTimeLocal));
        FetchResult fetched = hub.Store().FetchData(again);
        stage.ApplyData(&fetched.data, fetched.time);
        return 0;
    });
    EXPECT_EQ(client.Read(), pulled);

    client.Sync();
    EXPECT_EQ(client.Read().size(),
              static_cast<std::size_t>(Transactions * KeysPerTransaction + 1));
    EXPECT_EQ(HubContents(system, hub).count("offline"), 1u);
}

TEST_F(SyncCrashTest, KilledMidPushResumesFromTheHubsSyncTime)
{
    {
        KilledChild child([this](int reportFd) {
            TestActorSystem system;
            StandInHub hub(system, OpenLmdb(hubFolder.Path()));
            ClientNode client(system, hub, ClientId, OpenLmdb(clientFolder.Path()));
            client.Start();
            for (int transaction = 0; transaction < Transactions; ++transaction)
            {
                Contents puts;
                for (int key = 0; key < KeysPerTransaction; ++key)
                {
                    puts.emplace(Key(transaction, key), "v");
                }
                client.Put(puts);
            }
            client.OnStage([](ClientSynchronizer& stage) {
                stage.OnSettingsChanged({Config::Setting("MetaStore.SynchronizerBatchKeys",
                                                         std::uint64_t{KeysPerTransaction})});
            });
            RunPassAndReport(system, hub, client, reportFd);
        });
        KillAfter(child, KillAfterSteps);
    }

    TestActorSystem system;
    StandInHub hub(system, OpenLmdb(hubFolder.Path()));
    const std::size_t onHub = HubContents(system, hub).size();
    ASSERT_GT(onHub, 0u);
    ASSERT_LT(onHub, static_cast<std::size_t>(Transactions * KeysPerTransaction));
    EXPECT_EQ(onHub % KeysPerTransaction, 0u);
    ClientNode client(system, hub, ClientId, OpenLmdb(clientFolder.Path()));
    client.Start(false);
    EXPECT_EQ(client.OurTimeRemote().GetCounter(), onHub / KeysPerTransaction);
    client.Sync();
    EXPECT_EQ(HubContents(system, hub), client.Read());
    EXPECT_EQ(client.Read().size(), static_cast<std::size_t>(Transactions * KeysPerTransaction));
}

} // namespace SyncCrashTestLocal
