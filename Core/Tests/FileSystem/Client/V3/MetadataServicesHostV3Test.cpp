#include "FileSystem/Client/V3/MetadataServicesHostV3.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/MetadataServicesHostFixture.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/SnapshotService/SnapshotProxy.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "KeyStore/V3/VersionedKeyStore/KeyPrefixLists.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreV3.h"
#include "Support/Hub/HubSnapshotService.h"
#include "Support/Hub/TestHub.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MetadataServicesHostV3TestLocal {

using MetadataServicesHostTesting::OwnNode;
using State = V3::MetadataServicesHost::State;

template <typename Method, typename... Args>
auto Ask(const ActorRef& target, Method method, Args&&... args)
{
    return ExternalQuery<>::AwaitCall(0, target, method, std::forward<Args>(args)...);
}

// A version-3 filespace's node against the stand-in hub of key stack 1 in the same process
// ("KeyStoreService" and "SnapshotService" over the direct road, sessions open).
class MetadataServicesHostV3Test : public MetadataServicesHostTesting::MetadataServicesHostFixture
{
protected:
    MetadataServicesHostV3Test()
    {
        TestHubOptions options;
        options.version = 1;
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
    }

    ~MetadataServicesHostV3Test() override
    {
        for (const char* name : {"KeyStoreSynchronizer", "RemoteKeystore", "GlobalKeystore",
                                 "SnapshotProxy", "Squatter"})
        {
            system.StopActor(system.GetActor(name), 30);
        }
        hub.reset();
    }

    std::string HubAddress(const std::string& service) const override
    {
        return hub->DirectAddress(service);
    }

    std::unique_ptr<MetadataServicesHost> Create(std::uint8_t mountKind = 0)
    {
        MetadataServicesParams params = Params();
        params.mountKind = mountKind;
        if (mountKind != 0)
        {
            const ActorRef service = system.GetActor(HubAddress(HubTest::SnapshotServiceName));
            params.snapshotManager =
                system.CreateActorOf(system.GetDefaultDispatcher(), "SnapshotProxy", [service] {
                    return std::make_unique<SnapshotProxy>(service, ActorRef());
                });
        }
        return CreateMetadataServicesHost(params);
    }

    static V3::MetadataServicesHost& AsV3(MetadataServicesHost& host)
    {
        auto* v3 = dynamic_cast<V3::MetadataServicesHost*>(&host);
        EXPECT_NE(v3, nullptr);
        return *v3;
    }

    // Puts the pairs into the hub's node-0 store in one transaction.
    void WriteOnHub(const std::vector<std::pair<Tuple, std::string>>& pairs)
    {
        const ActorRef store = hub->KeyStoreV3()->Actor();
        auto batch = Ask(store, &TupleKeyStore::CreateWriteBatch);
        for (const auto& [key, value] : pairs)
        {
            batch->Put(key, MakeTuple(value));
        }
        Ask(store, &TupleKeyStore::Commit, batch);
    }

    // The raw records of the stopped host's database whose keys begin with the kind byte.
    std::size_t CountStoredRecordsOfKind(std::uint8_t kind)
    {
        LMDBStore lmdb(std::make_shared<TupleIKeyComparator>());
        lmdb.Open(state / "metadb", PersistentKeyStore::ResourcePolicy::Keep);
        std::size_t count = 0;
        for (auto records = lmdb.GetIterator(MakePrefixKeyRange(MakeTuple(kind)));
             records->IsValid(); records->MoveNext())
        {
            ++count;
        }
        lmdb.Close();
        return count;
    }

    ScopedKeyStackVersion keyStackOne{KeyStackVersion::V1};
    ScopedFilespaceVersion filespaceThree{FilespaceVersion::V3};
    std::unique_ptr<TestHub> hub;
};

// Only key stack 1 gets the version-3 host. The base host refuses a switched-off integrity check
// before it creates anything; the version-3 host opens the database without the check.
TEST_F(MetadataServicesHostV3Test, FactoryBuildsTheVersionThreeHostForKeyStackOneOnly)
{
    configuration->setBool("disableMetadataIntegrityCheck", true);
    for (const KeyStackVersion other :
         {KeyStackVersion::V0, KeyStackVersion::V2, KeyStackVersion::V3})
    {
        const ScopedKeyStackVersion version(other);
        EXPECT_THROW(Create(), NotImplementedException) << other;
        EXPECT_FALSE(system.GetActor("RemoteKeystore"));
    }

    LogCapture capture("MetadataServicesHost", LogLevel::Warning);
    auto host = Create();
    EXPECT_EQ(AsV3(*host).GetState(), State::ServicesCreatedOrStopped);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Metadata integrity check is disabled!"));
    EXPECT_EQ(system.GetActor("RemoteKeystore"), host->GetRemoteKeyStoreProxy());
    EXPECT_EQ(system.GetActor("GlobalKeystore"), host->GetKeyStore());
    EXPECT_EQ(system.GetActor("KeyStoreSynchronizer"), AsV3(*host).GetSynchronizer());
    EXPECT_EQ(host->GetFileSystemMetaStore(), host->GetKeyStore());
    EXPECT_EQ(properties.count("IntegrityCheckStats"), 0U);
    host->StopActors();
}

// The whole drive in the filespace client's order: each step's state, the required metadata
// fetched with its status line, the proxy registered with the configuration manager, and every
// actor gone after the stop.
TEST_F(MetadataServicesHostV3Test, StatesFollowTheClientsOrder)
{
    auto created = Create();
    V3::MetadataServicesHost& host = AsV3(*created);
    EXPECT_EQ(host.GetState(), State::ServicesCreatedOrStopped);
    EXPECT_TRUE(properties.count("IntegrityCheckStats"));

    host.UpgradePrincipals();
    EXPECT_EQ(host.GetState(), State::RequiredMetadataFetched);
    const std::vector<std::string> messages = StatusMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "0 Fetching the required metadata...");

    auto log = std::make_shared<CallLog>();
    auto* manager = new RecordingConfigManager(log);
    manager->sections["RemoteKeystore"] = {
        Config::GetRemoteKeystoreSettings().at(0).CreateSetting(120U)};
    const ActorRef configManager =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ConfigManager", [manager] {
            return std::unique_ptr<RecordingConfigManager>(manager);
        });
    host.ConfigureRemoteProxy(configManager);
    host.SetUpMetaStore();
    host.CheckMetadataFileUtilization();

    host.StartServices(configManager);
    EXPECT_EQ(host.GetState(), State::Started);
    host.StopServices();
    EXPECT_EQ(host.GetState(), State::Stopping);
    host.StopActors();
    EXPECT_EQ(host.GetState(), State::ServicesCreatedOrStopped);
    for (const char* name : {"KeyStoreSynchronizer", "RemoteKeystore", "GlobalKeystore"})
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
    EXPECT_EQ(manager->registered["RemoteKeystore"], std::vector<std::string>{"RemoteKeystore"});
    system.StopActor(configManager, 30);
}

// A stop right after creation, and a second one, leave the proxy alone: with the proxy gone they
// still return, while in state 2 the same call reaches it and fails.
TEST_F(MetadataServicesHostV3Test, PrepareStopCallsTheProxyOnlyBeforeStopping)
{
    auto created = Create();
    V3::MetadataServicesHost& host = AsV3(*created);
    system.StopActor(host.GetRemoteKeyStoreProxy(), 30);
    host.StopServices();
    EXPECT_EQ(host.GetState(), State::ServicesCreatedOrStopped);
    host.StopActors();

    auto again = Create();
    V3::MetadataServicesHost& second = AsV3(*again);
    second.UpgradePrincipals();
    second.StartServices(ActorRef());
    second.StopServices();
    EXPECT_EQ(second.GetState(), State::Stopping);
    system.StopActor(second.GetRemoteKeyStoreProxy(), 30);
    second.StopServices();
    second.StopActors();

    auto third = Create();
    V3::MetadataServicesHost& started = AsV3(*third);
    started.UpgradePrincipals();
    started.StartServices(ActorRef());
    system.StopActor(started.GetRemoteKeyStoreProxy(), 30);
    EXPECT_THROW(started.StopServices(), ActorStoppedException);
    EXPECT_EQ(started.GetState(), State::Started);
    started.StopActors();
}

// The synchroniser stops first: its own stop still reaches a serving key store (it takes its
// conflict strategies back there), so nothing in its stop fails.
TEST_F(MetadataServicesHostV3Test, StopBeginsWithTheSynchroniserAndEndsWithTheKeyStore)
{
    auto host = Create();
    host->UpgradePrincipals();
    host->StartServices(ActorRef());
    host->StopServices();
    LogCapture capture("", LogLevel::Debug);
    host->StopActors();
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("ActorStopped"), std::string::npos) << record.text;
    }
    for (const char* name : {"KeyStoreSynchronizer", "RemoteKeystore", "GlobalKeystore"})
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
}

// "SyncTime" is the store's sync time as a tuple of its Versions, taken at the first start; an
// empty vector gives the empty text.
TEST_F(MetadataServicesHostV3Test, SyncTimeIsRecordedOnceAsATupleOfVersions)
{
    {
        auto host = Create();
        host->UpgradePrincipals();
        ASSERT_TRUE(Ask(host->GetKeyStore(), &V3::KeyStoreUpdater::GetSyncTime).IsEmpty());
        host->StartServices(ActorRef());
        EXPECT_EQ(properties.at("SyncTime"), "");
        host->StopServices();
        host->StopActors();
    }
    properties.clear();

    hub->KeyStoreV3()->WriteAs(9, "principal", "p");
    auto host = Create();
    host->UpgradePrincipals();
    Ask(AsV3(*host).GetSynchronizer(), &SynchronizerControl::Synchronize);
    const VersionVector syncTime = Ask(host->GetKeyStore(), &V3::KeyStoreUpdater::GetSyncTime);
    ASSERT_FALSE(syncTime.IsEmpty());
    host->StartServices(ActorRef());
    const std::string text = properties.at("SyncTime");
    const ConstTuple recorded(text);
    std::vector<Version> versions;
    for (TupleElementIterator element(recorded); !element.IsEnd(); element.Next())
    {
        versions.push_back(element.Get().AsVersion());
    }
    EXPECT_EQ(versions, std::vector<Version>(syncTime.begin(), syncTime.end()));

    hub->KeyStoreV3()->WriteAs(9, "principal2", "q");
    Ask(AsV3(*host).GetSynchronizer(), &SynchronizerControl::Synchronize);
    host->StartServices(ActorRef());
    EXPECT_EQ(properties.at("SyncTime"), text);
    host->StopServices();
    host->StopActors();
}

// A snapshot mount hosts the snapshot key store, which answers for the hub's snapshots, and its
// synchroniser fetches the snapshot records (prefix (3)); a live mount gets the plain key-store
// actor and none of those records.
TEST_F(MetadataServicesHostV3Test, SnapshotMountsHostTheSnapshotKeyStoreAndFetchItsRecords)
{
    const Tuple kept = MakeTuple(std::uint8_t{9}, std::string("f"));
    WriteOnHub({{kept, "1"}});
    const std::uint32_t snapshot = hub->Snapshots().Create("s").back().id;
    WriteOnHub({{kept, "2"}});

    struct Case
    {
        std::uint8_t mountKind;
        bool snapshotStore;
    };
    for (const Case& mount : {Case{0, false}, Case{1, true}, Case{2, true}})
    {
        SCOPED_TRACE(static_cast<int>(mount.mountKind));
        {
            auto host = Create(mount.mountKind);
            host->UpgradePrincipals();
            host->StartServices(ActorRef());
            Ask(AsV3(*host).GetSynchronizer(), &SynchronizerControl::Synchronize);
            if (mount.snapshotStore)
            {
                const SnapshotList snapshots =
                    Ask(host->GetKeyStore(), &SnapshotManagerBase::ListSnapshots);
                ASSERT_EQ(snapshots.size(), 1U);
                EXPECT_EQ(snapshots.front().id, snapshot);
            }
            else
            {
                EXPECT_ANY_THROW(Ask(host->GetKeyStore(), &SnapshotManagerBase::ListSnapshots));
            }
            host->StopServices();
            host->StopActors();
            system.StopActor(system.GetActor("SnapshotProxy"), 30);
        }
        EXPECT_EQ(CountStoredRecordsOfKind(3) > 0, mount.snapshotStore);
        std::filesystem::remove_all(state / "metadb");
        properties.clear();
    }
}

// The optional prefixes hold wildcards: they match the live and deletion records of every user
// key under element 133, and nothing else.
TEST(MetadataServicesHostV3Params, OptionalPrefixesMatchEveryKeyUnderElement133)
{
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V1);
    const V3::VersionedKeyStoreParams params =
        V3::MetadataServicesHost::MakeKeyStoreParams(nullptr, OwnNode);
    EXPECT_EQ(params.nodeId, OwnNode);
    EXPECT_EQ(params.gcKind, 1);
    EXPECT_EQ(params.gcMarkerPrefix.ToString(),
              MakeTuple(std::uint8_t{2}, std::uint8_t{2}).ToString());
    ASSERT_EQ(params.optionalKeyPrefixes.size(), 2U);

    const auto matched = [&](V3::RecordKind kind, const Tuple& userKey) {
        const Tuple record =
            V3::MakeRecordKey(kind, userKey, Version(OwnNode, 4), Version(OwnNode, 3));
        int matches = 0;
        for (const Tuple& prefix : params.optionalKeyPrefixes)
        {
            matches += V3::StartsWithPrefix(record, prefix) ? 1 : 0;
        }
        return matches;
    };
    const Tuple optional = MakeTuple(std::uint8_t{133}, std::string("share"), std::uint32_t{7});
    EXPECT_EQ(matched(V3::RecordKind::Live, optional), 1);
    EXPECT_EQ(matched(V3::RecordKind::Deleted, optional), 1);
    EXPECT_EQ(
        matched(V3::RecordKind::Live, MakeTuple(std::uint8_t{133}, FileId(3, 4), std::string("x"))),
        1);
    EXPECT_EQ(matched(V3::RecordKind::Live,
                      MakeTuple(std::uint8_t{132}, std::string("share"), std::uint32_t{7})),
              0);
}

// Low-level damage found by the check of a database left after a crash fails the link as a
// critical start-up failure: the integrity marker stays for the reset at the next start, and the
// proxy made before the check is stopped again.
TEST_F(MetadataServicesHostV3Test, LowLevelDamageKeepsTheMarkerAndStopsTheProxy)
{
    {
        auto host = Create();
        Fill(host->GetKeyStore(), 20);
        host->StopActors();
    }
    // The checksum record flagged as not closed cleanly, as a crash leaves it.
    {
        LMDBStore raw(std::make_shared<TupleIKeyComparator>());
        raw.Open(state / "metadb", PersistentKeyStore::ResourcePolicy::Keep);
        const Tuple checksumKey = MakeTuple(std::uint8_t{0}, std::uint8_t{0});
        MutableBuffer value;
        const ConstTuple record(raw.Get(checksumKey.GetMemRange(), &value));
        raw.Put(checksumKey.GetMemRange(),
                MakeTuple(record.Get(0).AsMemRange(), std::uint8_t{1}).GetMemRange());
        raw.Close();
    }
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    control->Arm("ConsistentKeyStore.CalculateActualChecksum", "RaiseDataCorruptedException", 1, 1);
    EXPECT_EQ(ThrownMessage<DataCorruptedException>([&] { Create(); }),
              "Detected inconsistent local file index.");
    control->Disarm("ConsistentKeyStore.CalculateActualChecksum");

    EXPECT_TRUE(FilespaceStartupGuard::MarkerExists(state.string()));
    EXPECT_TRUE(
        properties.at("ResetLocalIndex").starts_with("Detected inconsistent local file index."));
    for (const char* name : {"KeyStoreSynchronizer", "RemoteKeystore", "GlobalKeystore"})
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
}

// A creation that fails part way (here the synchroniser's name is taken) stops what it made, so
// the next link creates all three again instead of failing with "already exists".
TEST_F(MetadataServicesHostV3Test, FailedCreationStopsWhatItMadeAndARetrySucceeds)
{
    const ActorRef squatter =
        system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStoreSynchronizer", [] {
            return std::make_unique<RecordingConfigManager>(std::make_shared<CallLog>());
        });
    try
    {
        Create();
        FAIL() << "the host was created";
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_NE(std::string(error.what()).find("already exists"), std::string::npos);
    }
    EXPECT_FALSE(system.GetActor("RemoteKeystore"));
    EXPECT_FALSE(system.GetActor("GlobalKeystore"));
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(state.string()));

    system.StopActor(squatter, 30);
    auto host = Create();
    EXPECT_TRUE(system.GetActor("KeyStoreSynchronizer"));
    host->UpgradePrincipals();
    host->StopActors();
}

} // namespace MetadataServicesHostV3TestLocal
