/*
 * Runs the real client configuration manager against a real client store actor and checks what
 * each does to the other. The fixture starts the store, with a probe stage on top of its chain,
 * before any test body. StartManager then creates the manager with the store as both its metadata
 * store and its synchroniser. Settings go in through the manager and are seen in the lists the
 * probe records, while the store's own calls show pinned ranges, fetches and whether
 * synchronisation is on. The tests clear the probe's lists just before the step they measure.
 */
#include "ConfigManager/Client/ClientConfigManager.h"
#include "KeyStore/Common/MigrationSettings.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientStoreServicesTestLocal {

using ClientStoreTest::ClientStore;

namespace {

// A client store linked to the stand-in hub, and the real client configuration manager over it:
// the store actor is both its metadata store and its synchroniser.
class ClientStoreServicesTest : public ::testing::Test
{
protected:
    // The hub is built before the client starts, so the store finds it from its first message. The
    // process id in the folder name keeps test processes that run side by side out of each other's
    // files.
    ClientStoreServicesTest()
        : hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
              ClientMetaStoreActor::RemoteKeyStoreName)
        , client(system)
        , folder(std::filesystem::temp_directory_path() /
                 ("client-store-services-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder);
        client.StartWithProbe();
    }

    // The manager goes first because it holds references to the store actor, and the folder goes
    // last, once nothing that was given its path is running.
    ~ClientStoreServicesTest() override
    {
        if (manager)
        {
            system.StopActor(manager, 10);
        }
        // The client's own destructor would stop it too, but only after the folder was gone. Stop
        // clears the actor, so that second call does nothing.
        client.Stop();
        std::filesystem::remove_all(folder);
    }

    void StartManager()
    {
        Config::ConfigManagerParams params;
        params.nodeId = client.node;
        params.keyStackVersion = KeyStackVersion::V3;
        params.metaStore = client.actor;
        params.synchronizer = client.actor;
        params.configDirectory = folder.string();
        // The shared holder keeps the factory lambda copyable while the parameters are moved; the
        // factory empties it, so it serves for one actor.
        auto holder = std::make_shared<Config::ConfigManagerParams>(std::move(params));
        manager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [holder] {
                return std::make_unique<Config::ClientConfigManager>(std::move(*holder));
            });
        system.RunUntilIdle();
        Config::SettingDefinitionList definitions = MetaStoreCache::GetMetaStoreCacheSettings();
        for (const auto& list :
             {GetClientSynchronizerSettingDefinitions(), Config::GetFsMigrationSettings()})
        {
            definitions.insert(definitions.end(), list.begin(), list.end());
        }
        ActorsTest::Call(system, manager, &ConfigManagerBase::AddDefinitions, definitions);
    }

    void SetLocal(const Config::SettingList& settings)
    {
        ActorsTest::Call(system, manager, &ConfigManagerBase::SetLocalConfig, settings,
                         ConfigManagerBase::CallerKind::Internal);
    }

    // Declared first and so destroyed last: the client keeps a reference to it.
    TestActorSystem system;
    StandInHub hub;
    ClientStore client;
    std::filesystem::path folder;
    ActorRef manager;
};

} // namespace

TEST_F(ClientStoreServicesTest, ClientConfigManagerPinsFetchesAndRegistersForStaleMetadata)
{
    // Read after the fixture has started the store, so fetches made by that start are not credited
    // to the manager.
    const std::uint64_t fetchesBefore = hub.Control().fetchCalls;
    StartManager();

    EXPECT_GE(client.Call(&MetaStoreCacheControl::GetPinnedRangesCount), 1u);
    EXPECT_GT(hub.Control().fetchCalls, fetchesBefore);
    // The manager holds the first registration of the actor's registry.
    EXPECT_EQ(client.Call(&StaleMetadata::RegisterStaleMetaObserver, manager), 2u);
}

TEST_F(ClientStoreServicesTest,
       StartServicesAppliesMetaStoreBeforeFsMigrationThenResumesSyncAndStopSuspends)
{
    StartManager();
    ActorsTest::Call(system, manager, &ConfigManagerBase::SetGlobalConfig,
                     Config::SettingList{Config::Setting("FsMigration.State", std::uint32_t(1))},
                     ConfigManagerBase::CallerKind::Internal);
    SetLocal({Config::Setting("MetaStore.EvictorBatchKeys", std::uint32_t(17))});
    // Synchronisation starts off.
    EXPECT_THROW(client.Call(&SynchronizerControl::Synchronize), InvalidStateException);
    // Drops what the setup above sent down, so the single list expected below can come only from
    // StartServices.
    client.probe->settingLists.clear();

    client.Call(&MetaStoreServices::StartServices, manager);

    ASSERT_EQ(client.probe->settingLists.size(), 1u);
    const Config::SettingList& applied = client.probe->settingLists[0];
    ASSERT_FALSE(applied.empty());
    bool migration = false;
    bool sawMetaStore = false;
    // The order MetaStore, MetaStore, FsMigration passes; in MetaStore, FsMigration, MetaStore the
    // third setting finds the flag already set and fails.
    for (const Config::Setting& setting : applied)
    {
        if (setting.section == "FsMigration")
        {
            migration = true;
        }
        else
        {
            EXPECT_EQ(setting.section, "MetaStore");
            EXPECT_FALSE(migration) << setting.GetFullName() << " after the migration settings";
            sawMetaStore = true;
        }
    }
    // Without these two checks a list holding just one of the sections would pass the loop.
    EXPECT_TRUE(migration);
    EXPECT_TRUE(sawMetaStore);
    EXPECT_NO_THROW(client.Call(&SynchronizerControl::Synchronize));

    client.Call(&MetaStoreServices::StopServices);
    EXPECT_THROW(client.Call(&SynchronizerControl::Synchronize), InvalidStateException);
}

TEST_F(ClientStoreServicesTest, LaterMetaStoreChangeReachesTheCacheThroughTheSynchronizer)
{
    StartManager();
    client.Call(&MetaStoreServices::StartServices, manager);
    MetaStoreCache* cache = client.FindStage<MetaStoreCache>();
    ASSERT_NE(cache, nullptr);
    // The cache must begin online, or the last check would hold without the change. The flag is
    // read on the actor's thread, which owns the stage.
    ASSERT_FALSE(client.OnActor([cache](ClientMetaStoreActor&) { return cache->IsOffline(); }));
    client.probe->settingLists.clear();

    SetLocal({Config::Setting("MetaStore.OfflineMode", std::uint32_t(1))});

    // The change came as OnConfigChanged; the store hands it to the topmost stage, which passes
    // it to the synchroniser, the only stage that passes it on to the cache below it.
    EXPECT_EQ(client.probe->settingLists.size(), 1u);
    EXPECT_TRUE(client.OnActor([cache](ClientMetaStoreActor&) { return cache->IsOffline(); }));
}

} // namespace ClientStoreServicesTestLocal
