/*
 * Runs a client configuration manager as an actor on a test actor system, next to recording actors
 * for the metadata store, the synchroniser and the locking service. The tests drive the manager by
 * actor messages and then compare what it left behind: journal entries, store records, the
 * settings file and log lines. One journal is shared by the recording actors, so its order shows
 * the order of requests across them. StartManager has to come before anything sent to the manager,
 * and SetCryptoConfig after it, since that call hands over the locking service and the keys and
 * starts the move of local settings from the store into the file. Store, registry and folder
 * outlive a manager, which lets a test stop one and start another over the same state.
 */
#include "ConfigManager/Client/ClientConfigManager.h"

#include "Common/LogCapture.h"
#include "ConfigManager/Client/JsonLocalConfig.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManagerFixture.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Crypto/ThrowAwayRsaPairs.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientConfigManagerTestLocal {

namespace {

namespace fs = std::filesystem;
using namespace ConfigManagerTest;
using Config::Setting;
using Config::SettingDefinition;
using Scope = ConfigManagerBase::GetSettingScope;
using Caller = ConfigManagerBase::CallerKind;

// Node id given to the manager under test. Records keyed with this id are its local values, while
// the tests key global values with node 0.
constexpr std::uint32_t OwnNode = 5;

// Opened as binary so that comparing the file before and after an operation is exact to the byte.
// A file that cannot be opened gives an empty string and no error, so finding no match in the
// result does not prove that the file exists.
std::string ReadText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

// The synchroniser: its registry of stale-metadata observers, and synchronisations journalled.
class StaleRegistry : public CallableActor<StaleMetadata, SynchronizerControl>
{
public:
    explicit StaleRegistry(Journal& journal)
        : m_journal(journal)
    {}

    void Synchronize() override { m_journal.push_back("sync"); }
    void SuspendSync() override { m_journal.push_back("suspend"); }
    void ResumeSync() override { m_journal.push_back("resume"); }
    SyncStatus GetSyncStatus() const override { return {}; }

    // Ids are counted up before use, so the first is 1, and the count belongs to the registry, not
    // to the manager: a second manager on the same registry gets 2. The journal entry carries the
    // id, which lets a test match a deregistration to its registration.
    std::uint32_t RegisterStaleMetaObserver(ActorRef observer) override
    {
        observers.emplace(++m_lastId, observer);
        m_journal.push_back("stale register " + std::to_string(m_lastId));
        return m_lastId;
    }
    void DeregisterStaleMetaObserver(std::uint32_t id) override
    {
        // Journalled before the id is checked, so an attempt with an unknown id leaves a trace as
        // well as throwing.
        m_journal.push_back("stale deregister " + std::to_string(id));
        if (observers.erase(id) == 0)
        {
            THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"));
        }
    }

    std::map<std::uint32_t, ActorRef> observers;

private:
    Journal& m_journal;
    std::uint32_t m_lastId = 0;
};

// The configuration key of the client side values in these tests.
SecureString KnownConfigKey()
{
    // The encryption test calls this again to decrypt a stored value by itself, so KnownUserCrypto
    // has to be built from the same bytes.
    return SecureString(32, 'K');
}

// The user's key material over the known configuration key. Made once, of a throw-away pair:
// generating its RSA key takes a while, and nothing here changes it.
std::shared_ptr<UserCryptoConfig> KnownUserCrypto()
{
    static const std::shared_ptr<UserCryptoConfig> crypto = UserCryptoConfig::FromPrivateKey(
        KnownConfigKey(), ThrowAwayRsaPairs::TakePrivateKey(), FilespaceVersion::V7);
    return crypto;
}

// The hub's key pair, made once of a throw-away pair: generating RSA keys is slow.
std::shared_ptr<const RSACryptoHelper> HubKeys()
{
    // Both the manager's server crypto and the test that decrypts a stored server side value use
    // this one object. A second pair in either place would make that decryption fail.
    static const std::shared_ptr<const RSACryptoHelper> keys =
        RSACryptoHelper::Create(ThrowAwayRsaPairs::TakePrivateKey(), FilespaceVersion::V6);
    return keys;
}

// The protected operations, for tests.
class TestClientConfigManager : public Config::ClientConfigManager
{
public:
    using ClientConfigManager::ClientConfigManager;
    using ClientConfigManager::DecryptValue;
    using ClientConfigManager::HandleBootstrapSettings;
    using ConfigManager::m_commonConfigKey;
};

// Holds the actors and the shared state of the tests below. The manager is not created here,
// because tests first prepare the store or the settings file, or choose a key stack version, and
// the manager's start depends on these.
class ClientConfigManagerTest : public ::testing::Test
{
protected:
    ClientConfigManagerTest()
        : folder(fs::temp_directory_path() /
                 ("clientConfig-" + std::to_string(std::random_device()())))
    {
        fs::create_directories(folder);
        metaStoreRef = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [this] {
            auto created = std::make_unique<CachingMetaStore>(journal);
            // The raw pointer is taken before ownership goes to the actor system. It gives tests
            // direct access to the records, the observers and the commit switch, without a message
            // to the store.
            metaStore = created.get();
            return created;
        });
        synchronizerRef =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Synchronizer", [this] {
                auto created = std::make_unique<StaleRegistry>(journal);
                registry = created.get();
                return created;
            });
        lockingRef = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyRangeLocking", [this] {
            return std::make_unique<RecordingLocking>(journal);
        });
        holderRef = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder", [] {
            return std::make_unique<ActorsTest::HoldingActor>();
        });
        system.RunUntilIdle();
    }

    ~ClientConfigManagerTest() override { fs::remove_all(folder); }

    // Works on the manager that StartManager created last. What the operation throws comes out of
    // this call, which is what the CatchAs checks rely on.
    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, managerRef, method, std::forward<Args>(args)...);
    }

    // Sends a manager operation and runs the actors until idle, without requiring an answer.
    template <typename Method, typename... Args>
    auto Send(Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(0, managerRef, method, std::forward<Args>(args)...);
        system.RunUntilIdle();
        return future;
    }

    // Creates and starts the manager of node 5, then registers the test definitions.
    void StartManager(KeyStackVersion keyStackVersion = KeyStackVersion::V3)
    {
        Config::ConfigManagerParams params;
        params.nodeId = OwnNode;
        params.keyStackVersion = keyStackVersion;
        // The locking service is left out here, as it arrives with SetCryptoConfig. The folder is
        // the same at each start, so a restarted manager finds the settings file its predecessor
        // left.
        params.metaStore = metaStoreRef;
        params.synchronizer = synchronizerRef;
        params.configDirectory = folder.string();
        // The lambda captures the local params by reference and moves from it, so it has to run
        // while this method is still active. RunUntilIdle below is therefore needed before
        // returning, and it also ensures that manager is set for the callers.
        managerRef = system.CreateActorOf(
            system.GetDefaultDispatcher(), "ClientConfigManager", [this, &params] {
                auto created = std::make_unique<TestClientConfigManager>(std::move(params));
                manager = created.get();
                return created;
            });
        system.RunUntilIdle();
        Call(&ConfigManagerBase::AddDefinitions, TestDefinitions());
    }

    void SetCryptoConfig()
    {
        // Passes the current members, so a test can replace or reset one of them beforehand, as
        // the test without server crypto does.
        Call(&ClientConfigManagerBase::SetCryptoConfig, lockingRef, userCrypto, serverCrypto);
    }

    // A value as the metadata store keeps it for this node: plain for kind None, else in the
    // client side encrypted form.
    void StoreLocally(const std::string& section, const std::string& name, const std::string& value,
                      SettingDefinition::Encryption encryption)
    {
        // The value is packed as a tuple first, and for the client side kind the packed bytes are
        // encrypted, not the bare text. The stored record then has two elements: the ciphertext
        // and the second text that EncryptValue fills in.
        Tuple stored = MakeTuple(value);
        if (encryption == SettingDefinition::ClientSide)
        {
            std::string second;
            const std::string first =
                userCrypto->EncryptValue(std::string(stored.GetData(), stored.GetSize()), second);
            stored = MakeTuple(first, second);
        }
        // Writes straight into the store's records, so it leaves no commit in the journal, unlike
        // a change made through the manager. The encryption kind goes into the key too and has to
        // match the form of the value.
        metaStore->records.insert_or_assign(
            Config::ConfigKeyValueHelper::MakeKey(encryption, OwnNode, section, name), stored);
    }

    // The keys the metadata store holds for this node.
    std::vector<std::string> LocalKeysInStore() const
    {
        std::vector<std::string> names;
        for (const auto& [key, value] : metaStore->records)
        {
            // Leaves out global values, which are keyed with node 0. An empty result therefore
            // means that the local values are gone, not that the store is empty.
            if (Config::ConfigKeyValueHelper::GetNodeId(key) == OwnNode)
            {
                names.push_back(Config::ConfigKeyValueHelper::GetSection(key) + "." +
                                Config::ConfigKeyValueHelper::GetName(key));
            }
        }
        return names;
    }

    std::string Value(const std::string& section, const std::string& name, Scope scope)
    {
        Setting setting;
        return Call(&ConfigManagerBase::GetSetting, section, name, scope, &setting)
                   ? setting.ValueToString()
                   : "<none>";
    }

    // A configurable actor of the section "Cache", registered with the manager; it journals
    // "reconfigure Cache <settings>".
    void AddCacheComponent()
    {
        system.CreateActorOf(system.GetDefaultDispatcher(), "Cache", [this] {
            return std::make_unique<RecordingComponent>(journal, "Cache");
        });
        // The actor has to be running before it is registered. The registered name is the same
        // text as the actor's name and the settings section, and it appears again in the
        // journalled entries.
        system.RunUntilIdle();
        Call(&ConfigManagerBase::RegisterActor, std::string("Cache"));
    }

    fs::path SettingsFile() const { return folder / Config::JsonLocalConfig::FileName; }

    void WriteSettingsFile(const std::string& settings)
    {
        // The argument is the JSON text of the settings object alone. For example {"Cache.mode":
        // "slow"} becomes {"_settingsVer": 1, "settings": {"Cache.mode": "slow"}}. An existing
        // file is replaced, and the temporary stream closes at the end of the statement, so the
        // file is complete when the manager reads it.
        std::ofstream(SettingsFile()) << R"({"_settingsVer": 1, "settings": )" << settings << "}";
    }

    // Matches by prefix and keeps the order, so "stale" gathers both "stale register 1" and "stale
    // deregister 1".
    std::vector<std::string> JournalOf(const std::string& prefix) const
    {
        std::vector<std::string> entries;
        for (const auto& entry : journal)
        {
            if (entry.starts_with(prefix))
            {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    fs::path folder;
    // Declared before system and so destroyed after it: the actors hold a reference to the journal
    // and may still write to it while the system shuts down.
    Journal journal;
    TestActorSystem system;
    // These three pointers own nothing and are good only as long as the actor system keeps the
    // actor. StartManager replaces manager at each start, so it must not be used between stopping
    // one manager and starting the next.
    CachingMetaStore* metaStore = nullptr;
    StaleRegistry* registry = nullptr;
    TestClientConfigManager* manager = nullptr;
    ActorRef metaStoreRef;
    ActorRef synchronizerRef;
    ActorRef lockingRef;
    ActorRef holderRef;
    ActorRef managerRef;
    std::shared_ptr<UserCryptoConfig> userCrypto = KnownUserCrypto();
    std::shared_ptr<ServerCryptoConfig> serverCrypto =
        std::make_shared<ServerCryptoConfig>(HubKeys());
};

// The key range as the journal prints it. The refresh and the pin have to name the same range, or
// part of what was loaded would not stay cached.
const std::string AllSettings = "(7, __min__)..(7, __max__)";

// The folder is empty at the first start, so the store is the source. The store's observers are
// still missing at this point because they are added with the crypto configuration, whereas the
// registration for stale metadata happens at the start and is given back with its own id on
// stopping.
TEST_F(ClientConfigManagerTest, StartPicksTheSourceAndKeepsTheSettingsCached)
{
    LogCapture capture;
    StartManager();

    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Local settings will be read from keystore"));
    EXPECT_EQ(JournalOf("refresh"), std::vector<std::string>{"refresh " + AllSettings});
    EXPECT_EQ(JournalOf("pin"), std::vector<std::string>{"pin " + AllSettings + " type 1"});
    EXPECT_EQ(JournalOf("stale"), std::vector<std::string>{"stale register 1"});
    EXPECT_TRUE(metaStore->observers.empty()) << "no user crypto yet";

    system.StopActor(managerRef, 30);
    EXPECT_EQ(JournalOf("stale"),
              (std::vector<std::string>{"stale register 1", "stale deregister 1"}));

    // A file without a single setting is enough to switch the source: its presence decides, not
    // its content.
    WriteSettingsFile("{}");
    capture.Clear();
    StartManager();
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Local settings will be read from file"));
}

TEST_F(ClientConfigManagerTest, OldKeyStacksKeepNothingCached)
{
    StartManager(KeyStackVersion::V1);

    EXPECT_TRUE(JournalOf("refresh").empty());
    EXPECT_TRUE(JournalOf("pin").empty());
    EXPECT_TRUE(JournalOf("stale").empty());
    // A manager that did not register has no id to give back. The registry throws on an unknown
    // id, so stopping has to skip the deregistration as well.
    system.StopActor(managerRef, 30);
    EXPECT_TRUE(JournalOf("stale").empty());
}

TEST_F(ClientConfigManagerTest, StaleMetadataInvalidationRefreshesTheSettings)
{
    StartManager();
    // The start itself refreshes the same range, so the journal is emptied to make the later entry
    // count for the invalidation alone. Detection must not refresh yet; only the invalidation
    // does.
    journal.clear();
    LogCapture capture;

    ActorsTest::Call(system, managerRef, &StaleMetadataObserver::OnStaleMetadataDetected);
    EXPECT_TRUE(journal.empty());

    ActorsTest::Call(system, managerRef, &StaleMetadataObserver::OnStaleMetadataInvalidated);
    EXPECT_EQ(journal, std::vector<std::string>{"refresh " + AllSettings});
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Refreshing configuration metadata."));
}

TEST_F(ClientConfigManagerTest, MigrationMovesLocalSettingsIntoTheFile)
{
    StartManager();
    StoreLocally("Cache", "mode", "slow", SettingDefinition::None);
    StoreLocally("Cache", "token", "secret-token", SettingDefinition::ClientSide);
    // A global value, keyed with node 0, placed beside the two local ones. The move has to pick
    // its records by node and leave this one in the store.
    metaStore->records.insert_or_assign(
        Config::ConfigKeyValueHelper::MakeKey(SettingDefinition::None, 0, "Cache", "size"),
        MakeTuple(std::uint32_t{20}));
    LogCapture capture;

    SetCryptoConfig();

    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Successfully migrated local settings to file."));
    EXPECT_TRUE(LocalKeysInStore().empty());
    const std::string file = ReadText(SettingsFile());
    EXPECT_NE(file.find("\"Cache.mode\": \"slow\""), std::string::npos) << file;
    // Only the name is looked for, because the value of a client side setting is written
    // encrypted. That it can still be read back is shown by GetLocalConfig below.
    EXPECT_NE(file.find("\"Cache.token\""), std::string::npos) << file;
    EXPECT_EQ(file.find("Cache.size"), std::string::npos) << "global values stay";
    EXPECT_EQ(file.find("secret-token"), std::string::npos) << "client side encrypted";
    const auto local = Call(&ConfigManagerBase::GetLocalConfig);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].GetFullName() + "=" + local[0].ValueToString(), "Cache.mode=slow");
    EXPECT_EQ(local[1].GetFullName() + "=" + local[1].ValueToString(), "Cache.token=secret-token");
    EXPECT_EQ(local[1].scope, Config::ExtendedSetting::Scope::Local);

    // The file is the source now: a change there is what the manager reads.
    Call(&ConfigManagerBase::SetLocalConfig, Config::SettingList{Setting("Cache.mode", "fast")},
         Caller::Internal);
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "fast");
    EXPECT_TRUE(LocalKeysInStore().empty());
}

TEST_F(ClientConfigManagerTest, LocalChangesDuringTheMoveIntoTheFileAreRefused)
{
    StartManager();
    StoreLocally("Cache", "mode", "slow", SettingDefinition::None);
    // The move parks on deleting the copied settings from the metadata store.
    ParkNextCommit(*metaStore, holderRef);
    auto move =
        Send(&ClientConfigManagerBase::SetCryptoConfig, lockingRef, userCrypto, serverCrypto);
    const std::string refusal =
        "Local settings are being moved into the settings file; try again when it is done";
    auto store = Send(&ConfigManagerBase::SetLocalConfig,
                      Config::SettingList{Setting("Cache.mode", "fast")}, Caller::User);
    auto remove = Send(&ConfigManagerBase::DeleteLocalConfig,
                       std::vector<std::string>{"Cache.mode"}, Caller::User);
    // The answers are fetched while the commit is still parked, so the refusal has to come at once
    // and not after the move has ended. Both changes have to be refused: during the move the same
    // setting exists in the store and in the file, and a change to one copy could be lost.
    for (auto* change : {&store, &remove})
    {
        const auto error = CatchAs<InvalidStateException>([change] { change->get(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, refusal);
    }
    ReleaseParkedCommits(system, holderRef);
    move.get();
    EXPECT_TRUE(LocalKeysInStore().empty());
    // The value is still the one that was moved, so neither the refused store nor the refused
    // delete had an effect.
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "slow");

    // Once moved, local changes go to the file again.
    Call(&ConfigManagerBase::SetLocalConfig, Config::SettingList{Setting("Cache.mode", "fast")},
         Caller::User);
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "fast");
}

TEST_F(ClientConfigManagerTest, MigrationWithAFileAndNothingInTheStoreChangesNothing)
{
    // Written before the start, so that the manager takes the file as its source from the
    // beginning. With no local records in the store there is nothing to move, and the file must
    // stay as it is, to the byte.
    WriteSettingsFile(R"({"Cache.mode": "slow"})");
    const std::string before = ReadText(SettingsFile());
    StartManager();
    LogCapture capture;

    SetCryptoConfig();

    EXPECT_EQ(ReadText(SettingsFile()), before);
    EXPECT_TRUE(JournalOf("commit").empty());
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "migrated"));
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "slow");
}

TEST_F(ClientConfigManagerTest, ConflictWithACopyInTheFileFallsBackToTheStore)
{
    // An earlier migration wrote the file and was interrupted before it emptied the store.
    WriteSettingsFile(R"({"Cache.mode": "slow"})");
    StoreLocally("Cache", "mode", "slow", SettingDefinition::None);
    StartManager();
    LogCapture capture;

    SetCryptoConfig();

    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Migrating local settings from keystore to file failed"));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Local settings found in keystore"));
    // The file may go only because it holds nothing beyond the store: both have Cache.mode as
    // "slow". After that the store is the source again and the value reads the same as before.
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Local settings will be read from keystore"));
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "slow");

    // The next crypto configuration migrates again, now without a file in the way.
    SetCryptoConfig();
    EXPECT_TRUE(LocalKeysInStore().empty());
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "slow");
}

TEST_F(ClientConfigManagerTest, ConflictNeverDeletesSettingsThatExistOnlyInTheFile)
{
    // The store holds just Cache.mode as "slow" in each case, and the file has something more: a
    // different mode, a size of "7" or an entry that cannot be read. Deleting the file as in the
    // test above would lose that, so the file stays the source and the store keeps its record.
    const struct
    {
        const char* file;
        const char* why;
    } cases[] = {
        {R"({"Cache.mode": "changed", "Cache.size": "7"})", "a value changed since"},
        {R"({"Cache.mode": "slow", "Cache.size": "7"})", "a setting added since"},
        {R"({"Cache.mode": "slow", "Nobody.knows": "x"})", "an entry that cannot be read"},
    };
    for (const auto& conflict : cases)
    {
        SCOPED_TRACE(conflict.why);
        // All cases share one store and one folder. The records are cleared and the file
        // overwritten so that nothing of the previous case is left, and the manager is stopped at
        // the end of the loop for the same reason.
        metaStore->records.clear();
        WriteSettingsFile(conflict.file);
        const std::string before = ReadText(SettingsFile());
        StoreLocally("Cache", "mode", "slow", SettingDefinition::None);
        StartManager();
        LogCapture capture;

        SetCryptoConfig();

        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Local settings found in keystore"));
        EXPECT_EQ(ReadText(SettingsFile()), before);
        EXPECT_EQ(LocalKeysInStore(), std::vector<std::string>{"Cache.mode"});
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Local settings will be read from file"));
        system.StopActor(managerRef, 30);
    }
}

TEST_F(ClientConfigManagerTest, FailedMigrationLosesNothingAndIsTriedAgain)
{
    StoreLocally("Cache", "mode", "slow", SettingDefinition::None);
    StartManager();
    // With failing commits the settings can be written to the file but not removed from the store.
    // The new file has to go again, otherwise the next attempt would meet it as a conflict.
    metaStore->failCommits = true;
    LogCapture capture;

    SetCryptoConfig();

    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Migrating local settings from keystore to file failed"));
    EXPECT_FALSE(fs::exists(SettingsFile())) << "the file of the failed move is removed";
    EXPECT_EQ(LocalKeysInStore(), std::vector<std::string>{"Cache.mode"});
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "slow");

    metaStore->failCommits = false;
    SetCryptoConfig();
    EXPECT_TRUE(LocalKeysInStore().empty());
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "slow");
}

TEST_F(ClientConfigManagerTest, SetCryptoConfigTwiceObservesOnceAndReportsOnce)
{
    StartManager();
    SetCryptoConfig();
    SetCryptoConfig();
    // Two calls still leave three observers, so the second call must not add to those of the
    // first.
    ASSERT_EQ(metaStore->observers.size(), 3u);
    AddCacheComponent();
    journal.clear();

    metaStore->ApplyRemote(
        Config::ConfigKeyValueHelper::MakeKey(SettingDefinition::None, 0, "Cache", "size"),
        MakeTuple(std::uint32_t{30}));
    system.RunUntilIdle();

    // One remote change has to give one entry. Had the manager been observing twice, "reconfigure
    // Cache Cache.size=30" would be listed twice.
    EXPECT_EQ(JournalOf("reconfigure"),
              std::vector<std::string>{"reconfigure Cache Cache.size=30"});

    Call(&ClientConfigManagerBase::ResetCryptoConfig);
    EXPECT_TRUE(metaStore->observers.empty());
    EXPECT_FALSE(manager->m_commonConfigKey.HasCommonConfigKey());
    SetCryptoConfig();
    // Three again and not six: the reset removed the earlier observers, and configuring anew adds
    // them once.
    EXPECT_EQ(metaStore->observers.size(), 3u);
}

TEST_F(ClientConfigManagerTest, AParkedChangeReleasesItsLocksWhereItTookThem)
{
    StartManager();
    SetCryptoConfig();
    Journal otherJournal;
    const ActorRef other =
        system.CreateActorOf(system.GetDefaultDispatcher(), "OtherLocking", [&otherJournal] {
            return std::make_unique<RecordingLocking>(otherJournal);
        });
    // What the first service was asked: releases that reach another service (or none) leave its
    // locks held.
    const auto firstServiceRequests = [this] {
        std::vector<std::string> requests;
        for (const auto& entry : journal)
        {
            if (entry.starts_with("lock ") || entry.starts_with("unlock "))
            {
                requests.push_back(entry);
            }
        }
        return requests;
    };

    // The configuration lock, with the locking service dropped while the change is parked.
    ParkNextCommit(*metaStore, holderRef);
    auto dropped = Send(&ConfigManagerBase::SetGlobalConfig,
                        Config::SettingList{Setting("Cache.size", uint32_t{30})}, Caller::User);
    // The change has taken the configuration lock and waits in its commit while the manager gives
    // up its locking service. The change has to remember where it locked, since by the time it
    // unlocks the manager no longer has that service.
    Call(&ClientConfigManagerBase::ResetCryptoConfig);
    ReleaseParkedCommits(system, holderRef);
    dropped.get();
    EXPECT_EQ(firstServiceRequests(), (std::vector<std::string>{"lock config", "unlock config"}));

    // The common config key's lock, with the service swapped while the new key is parked.
    SetCryptoConfig();
    ParkNextCommit(*metaStore, holderRef);
    // The reset above dropped the common config key, so this setting first needs a new one.
    // Creating it takes the key lock and, inside that, the configuration lock, and then parks on
    // the commit.
    auto swapped =
        Send(&ConfigManagerBase::SetGlobalConfig,
             Config::SettingList{Setting("Cache.secret", std::string("s"))}, Caller::User);
    Call(&ClientConfigManagerBase::SetCryptoConfig, other, userCrypto, serverCrypto);
    ReleaseParkedCommits(system, holderRef);
    swapped.get();
    // The change's own lock, taken after the swap, is the new service's.
    EXPECT_EQ(otherJournal, (Journal{"lock config", "unlock config"}));
    // The list runs on from the first half, whose pair comes first. Creating the key then adds
    // "lock key", "lock config", "unlock config" and "unlock key", all at the first service
    // although the swap came in between. Locks are released in the reverse of the order they were
    // taken.
    EXPECT_EQ(firstServiceRequests(),
              (std::vector<std::string>{"lock config", "unlock config", "lock key", "lock config",
                                        "unlock config", "unlock key"}));
}

TEST_F(ClientConfigManagerTest, LocalValuesWinOverGlobalValuesOverDefaults)
{
    StartManager();
    SetCryptoConfig();
    AddCacheComponent();

    EXPECT_EQ(Value("Cache", "mode", Scope::Effective), "fast");
    Call(&ConfigManagerBase::SetGlobalConfig, Config::SettingList{Setting("Cache.mode", "global")},
         Caller::Internal);
    EXPECT_EQ(Value("Cache", "mode", Scope::Effective), "global");
    Call(&ConfigManagerBase::SetLocalConfig, Config::SettingList{Setting("Cache.mode", "local")},
         Caller::Internal);

    EXPECT_EQ(Value("Cache", "mode", Scope::Effective), "local");
    EXPECT_EQ(Value("Cache", "mode", Scope::Local), "local");
    EXPECT_EQ(Value("Cache", "mode", Scope::Global), "global");
    EXPECT_EQ(Value("Cache", "mode", Scope::Default), "fast");
    EXPECT_NE(ReadText(SettingsFile()).find("\"Cache.mode\": \"local\""), std::string::npos);

    // A remote change of a setting with a local value is not reported.
    journal.clear();
    // The effective value stays "local", so the component has nothing to learn from this change.
    // The manager must still take the new global value in, as the next step depends on it.
    metaStore->ApplyRemote(
        Config::ConfigKeyValueHelper::MakeKey(SettingDefinition::None, 0, "Cache", "mode"),
        MakeTuple(std::string("remote")));
    system.RunUntilIdle();
    EXPECT_TRUE(JournalOf("reconfigure").empty());

    Call(&ConfigManagerBase::DeleteLocalConfig, std::vector<std::string>{"Cache.mode"},
         Caller::Internal);
    EXPECT_EQ(Value("Cache", "mode", Scope::Effective), "remote");
    // Deleting the local value uncovers the global one, so the effective value goes from "local"
    // to "remote". It is the value that arrived while hidden, not the "global" set earlier, and
    // the component hears of it only now.
    EXPECT_EQ(JournalOf("reconfigure"),
              std::vector<std::string>{"reconfigure Cache Cache.mode=remote"});
}

TEST_F(ClientConfigManagerTest, EncryptedValuesAreStoredProtectedAndNeverLogged)
{
    StartManager();
    SetCryptoConfig();
    LogCapture capture;

    Call(&ConfigManagerBase::SetLocalConfig,
         Config::SettingList{Setting("Cache.token", "local-secret")}, Caller::Internal);
    Call(&ConfigManagerBase::SetGlobalConfig,
         Config::SettingList{Setting("Cache.token", "global-secret"),
                             Setting("Cache.serverKey", "hub-secret")},
         Caller::Internal);

    EXPECT_EQ(Value("Cache", "token", Scope::Local), "local-secret");
    EXPECT_EQ(Value("Cache", "token", Scope::Global), "global-secret");
    EXPECT_EQ(ReadText(SettingsFile()).find("local-secret"), std::string::npos);
    const auto& stored = metaStore->records.at(Config::ConfigKeyValueHelper::MakeKey(
        SettingDefinition::ServerSide, 0, "Cache", "serverKey"));
    // Decryption gives back the packed bytes of a one-element tuple, hence the comparison with a
    // packed value and not with the plain text.
    EXPECT_EQ(Bytes(RSACryptoBase::DecryptFromTuple(*HubKeys(), stored)),
              Bytes(MakeTuple(std::string("hub-secret"))));
    const auto& token = metaStore->records.at(
        Config::ConfigKeyValueHelper::MakeKey(SettingDefinition::ClientSide, 0, "Cache", "token"));
    // The ciphertext and its 12-byte IV, which any holder of the configuration key decrypts.
    const std::string iv = token.Get(1).TextAsString();
    EXPECT_EQ(iv.size(), 12u);
    EXPECT_EQ(userCrypto->DecryptWithKey(token.Get(0).TextAsString(), iv, KnownConfigKey()),
              Bytes(MakeTuple(std::string("global-secret"))));

    // A change of another node is logged with its value hidden.
    metaStore->ApplyRemote(
        Config::ConfigKeyValueHelper::MakeKey(SettingDefinition::ClientSide, 0, "Cache", "other"),
        std::nullopt);
    std::string second;
    const std::string first =
        userCrypto->EncryptValue(Bytes(MakeTuple(std::string("remote-secret"))), second);
    // A remote change beneath a local value is not reported. The local token has to be removed
    // first for the change below to reach the log line being checked.
    Call(&ConfigManagerBase::DeleteLocalConfig, std::vector<std::string>{"Cache.token"},
         Caller::Internal);
    metaStore->ApplyRemote(
        Config::ConfigKeyValueHelper::MakeKey(SettingDefinition::ClientSide, 0, "Cache", "token"),
        MakeTuple(first, second));
    system.RunUntilIdle();

    EXPECT_TRUE(
        capture.Contains(LogLevel::Notice, "New config loaded: [Cache.token: <encrypted>]"));
    // Looks at the records of every level, because a secret in a debug line would be just as
    // exposed as one in a notice.
    for (const auto& record : capture.GetRecords())
    {
        for (const char* secret : {"local-secret", "global-secret", "hub-secret", "remote-secret"})
        {
            EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
        }
    }
}

TEST_F(ClientConfigManagerTest, ServerSideValuesNeedTheServerCrypto)
{
    // Clears only this test's own pointer. Configuring without server crypto is accepted, and the
    // refusal comes when a server side value has to be stored.
    serverCrypto.reset();
    StartManager();
    SetCryptoConfig();

    const auto error = CatchAs<InvalidStateException>([&] {
        Call(&ConfigManagerBase::SetGlobalConfig,
             Config::SettingList{Setting("Cache.serverKey", "hub-secret")}, Caller::Internal);
    });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "No server crypto configuration");
}

TEST_F(ClientConfigManagerTest, ClientSideValuesMustBeTwoTexts)
{
    StartManager();
    SetCryptoConfig();
    // A number in second place, a missing second element and a number in first place. Each has to
    // end in the same CryptoException, not in an error from reading the tuple.
    const Tuple cases[] = {
        MakeTuple(std::string("first"), std::uint32_t{1}),
        MakeTuple(std::string("first")),
        MakeTuple(std::uint32_t{1}, std::string("user-key")),
    };
    for (const auto& stored : cases)
    {
        SCOPED_TRACE(stored.ToString());
        const auto error = CatchAs<CryptoException>(
            [&] { manager->DecryptValue(SettingDefinition::ClientSide, stored); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "Unable to decrypt client setting");
    }
}

TEST_F(ClientConfigManagerTest, CommonConfigKeyIsCreatedLoadedAndTakenOver)
{
    StartManager();
    SetCryptoConfig();
    EXPECT_FALSE(manager->m_commonConfigKey.HasCommonConfigKey()) << "none stored yet";
    LogCapture capture;

    Call(&ClientConfigManagerBase::InitializeCommonConfigKey);

    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Created common config key"));
    ASSERT_TRUE(manager->m_commonConfigKey.HasCommonConfigKey());
    std::string iv;
    // The key itself is not compared. This ciphertext identifies it: whichever key later decrypts
    // it to "probe" is the same one.
    const std::string ciphertext = manager->m_commonConfigKey.Encrypt("probe", iv);

    // A restarted client loads the stored key with its crypto configuration.
    system.StopActor(managerRef, 30);
    StartManager();
    SetCryptoConfig();
    ASSERT_TRUE(manager->m_commonConfigKey.HasCommonConfigKey());
    EXPECT_EQ(manager->m_commonConfigKey.Decrypt(ciphertext, iv), "probe");

    // Another client's key is refused while one is held; bootstrap sections are matched exactly.
    const Config::SettingList other{
        Setting("ConfigBootstrap.commonConfigKey", std::string(32, 'k'))};
    manager->HandleBootstrapSettings("ConfigBootstrap", other);
    EXPECT_EQ(manager->m_commonConfigKey.Decrypt(ciphertext, iv), "probe");

    // The held key has to go first. While there is one, a foreign key is refused anyway, and the
    // loop could not show that the section name was the reason.
    Call(&ClientConfigManagerBase::ResetCryptoConfig);
    // One name differs in case, the other by a trailing blank. Neither may be taken for the
    // bootstrap section, so no key is set.
    for (const char* section : {"configbootstrap", "ConfigBootstrap "})
    {
        manager->HandleBootstrapSettings(section, other);
        EXPECT_FALSE(manager->m_commonConfigKey.HasCommonConfigKey()) << section;
    }
    manager->HandleBootstrapSettings("ConfigBootstrap", other);
    ASSERT_TRUE(manager->m_commonConfigKey.HasCommonConfigKey());
    Config::CommonConfigKeyHelper expected;
    expected.SetCommonConfigKey(SecureString(32, 'k'));
    // A helper given the same 32 bytes decrypts what the manager encrypted, which proves that the
    // manager took over exactly this key.
    EXPECT_EQ(expected.Decrypt(manager->m_commonConfigKey.Encrypt("probe", iv), iv), "probe");
}

} // namespace

} // namespace ClientConfigManagerTestLocal
