#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "ConfigManager/FileSystemConfig.h"
#include "ConfigManagerFixture.h"
#include "ThrownError.h"

#include <boost/uuid/uuid_generators.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ConfigManagerTest {

namespace {

using Caller = ConfigManagerBase::CallerKind;
using Config::Setting;
using Definition = Config::SettingDefinition;

class ConfigManagerLockTest : public ConfigManagerFixture
{
protected:
    void SetGlobal(const Config::SettingList& settings)
    {
        Call(&ConfigManagerBase::SetGlobalConfig, settings, Caller::User);
    }

    // Expects the owner, type, retention and wait of the configuration manager on every range.
    static void ExpectOwnedRanges(const KeyRangeLocking::LockParams& params)
    {
        for (const auto& range : params.ranges)
        {
            EXPECT_EQ(range.owner, (KeyRangeLocking::LockOwner{5, 0}));
            EXPECT_EQ(range.type, KeyRangeLocking::LockType::Exclusive);
            EXPECT_EQ(range.retentionTime, 60u);
        }
        EXPECT_EQ(params.waitTime, 30);
        EXPECT_EQ(params.requestTimeout, 120);
    }
};

TEST_F(ConfigManagerLockTest, AGlobalChangeHoldsTheThreeRangesThroughStoreAndNotification)
{
    AddComponent("Cache");
    Call(&ConfigManagerBase::RegisterActor, std::string("Cache"));
    journal.clear();
    SetGlobal({Setting("Cache.size", uint32_t{30})});
    EXPECT_EQ(journal, (Journal{"lock config", "commit size", "reconfigure Cache Cache.size=30",
                                "unlock config"}));

    ASSERT_EQ(locking->requests.size(), 2u);
    const LockRequest& lock = locking->requests[0];
    ASSERT_TRUE(lock.lock);
    EXPECT_EQ(lock.priority, 5);
    ExpectOwnedRanges(lock.params);
    const std::vector<Definition::Encryption> kinds = {
        Definition::ClientSide, Definition::ClientAndServerSide, Definition::None};
    ASSERT_EQ(lock.params.ranges.size(), kinds.size());
    const LockRequest& unlock = locking->requests[1];
    ASSERT_FALSE(unlock.lock);
    EXPECT_EQ(unlock.priority, 5);
    ASSERT_EQ(unlock.unlocks.size(), kinds.size());
    for (std::size_t index = 0; index < kinds.size(); ++index)
    {
        const TupleRange expected = Config::ConfigKeyValueHelper::GetNodeRange(kinds[index], 0);
        EXPECT_EQ(Bytes(lock.params.ranges[index].range.begin), Bytes(expected.begin)) << index;
        EXPECT_EQ(Bytes(lock.params.ranges[index].range.end), Bytes(expected.end)) << index;
        EXPECT_EQ(unlock.unlocks[index].owner, (KeyRangeLocking::LockOwner{5, 0}));
        EXPECT_EQ(Bytes(unlock.unlocks[index].range.begin), Bytes(expected.begin)) << index;
        EXPECT_EQ(Bytes(unlock.unlocks[index].range.end), Bytes(expected.end)) << index;
    }

    // A global delete takes the same lock.
    journal.clear();
    Call(&ConfigManagerBase::DeleteGlobalConfig, std::vector<std::string>{"Cache.size"},
         Caller::User);
    EXPECT_EQ(journal, (Journal{"lock config", "commit size", "reconfigure Cache Cache.size=10",
                                "unlock config"}));
}

TEST_F(ConfigManagerLockTest, AnOverlappingChangeDoesNotReleaseTheOuterHold)
{
    // The first change parks on the metadata store while it holds the lock; a second change is
    // served meanwhile. The service sees one lock and one release, after both commits.
    ParkNextCommit();
    auto first = Send(&ConfigManagerBase::SetGlobalConfig,
                      Config::SettingList{Setting("Cache.size", uint32_t{30})}, Caller::User);
    auto second =
        Send(&ConfigManagerBase::SetGlobalConfig,
             Config::SettingList{Setting("Cache.mode", std::string("slow"))}, Caller::User);
    second.get();
    EXPECT_EQ(journal, (Journal{"lock config", "commit mode"}));
    ReleaseParkedCommit();
    first.get();
    EXPECT_EQ(journal, (Journal{"lock config", "commit mode", "commit size", "unlock config"}));

    // Once released, the next change takes the lock again.
    journal.clear();
    SetGlobal({Setting("Cache.size", uint32_t{40})});
    EXPECT_EQ(journal, (Journal{"lock config", "commit size", "unlock config"}));
}

TEST_F(ConfigManagerLockTest, AFailedStoreStillUnlocksAndNotifiesNobody)
{
    AddComponent("Cache");
    Call(&ConfigManagerBase::RegisterActor, std::string("Cache"));
    SetGlobal({Setting("Cache.size", uint32_t{30})});
    journal.clear();
    metaStore->failCommits = true;
    EXPECT_THROW(SetGlobal({Setting("Cache.size", uint32_t{40})}), IoException);
    EXPECT_THROW(Call(&ConfigManagerBase::DeleteGlobalConfig,
                      std::vector<std::string>{"Cache.size"}, Caller::User),
                 IoException);
    EXPECT_EQ(journal, (Journal{"lock config", "commit failed", "unlock config", "lock config",
                                "commit failed", "unlock config"}));
    metaStore->failCommits = false;
    EXPECT_EQ(Effective("Cache", "size"), "30");
}

TEST_F(ConfigManagerLockTest, ARefusedLockStoresNothingAndReleasesNothing)
{
    locking->grant = false;
    const auto error =
        CatchAs<LockingException>([this] { SetGlobal({Setting("Cache.size", uint32_t{30})}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Failed to lock the config range!");
    EXPECT_EQ(journal, (Journal{"lock refused config"}));
    EXPECT_TRUE(metaStore->records.empty());
}

TEST_F(ConfigManagerLockTest, LocalChangesAndManagersWithoutLockingTakeNoLock)
{
    Call(&ConfigManagerBase::SetLocalConfig,
         Config::SettingList{Setting("Cache.size", uint32_t{3})}, Caller::User);
    Call(&ConfigManagerBase::DeleteLocalConfig, std::vector<std::string>{"Cache.size"},
         Caller::User);
    EXPECT_TRUE(locking->requests.empty());

    Options options;
    options.withLocking = false;
    StartManager(options);
    journal.clear();
    SetGlobal({Setting("Cache.size", uint32_t{30}), Setting("Cache.secret", std::string("s"))});
    // The common config key is created without lock and without synchronisation.
    EXPECT_EQ(journal,
              (Journal{"commit commonConfigKey,serverCommonConfigKey", "commit size,secret"}));
    EXPECT_TRUE(locking->requests.empty());
}

TEST_F(ConfigManagerLockTest, TheFirstCommonKeyWriteCreatesTheKeyBeforeTakingTheConfigLock)
{
    LogCapture capture;
    SetGlobal({Setting("Cache.secret", std::string("s3cret"))});
    // The key's own store locks and unlocks the configuration ranges before the outer change
    // takes them, so the outer hold is never released early.
    EXPECT_EQ(journal, (Journal{"lock key", "sync", "lock config",
                                "commit commonConfigKey,serverCommonConfigKey", "unlock config",
                                "unlock key", "lock config", "commit secret", "unlock config"}));
    EXPECT_EQ(capture.Count(LogLevel::Notice, "Created common config key"), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Notice, "Creating common config key..."), 1u);

    const LockRequest& keyLock = locking->requests.front();
    EXPECT_EQ(keyLock.priority, 5);
    ExpectOwnedRanges(keyLock.params);
    ASSERT_EQ(keyLock.params.ranges.size(), 1u);
    const Tuple key = FileSystemConfig::MakeKey(
        boost::uuids::string_generator()("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
        "commonConfigKey");
    EXPECT_EQ(Bytes(keyLock.params.ranges[0].range.begin), Bytes(key));
    EXPECT_EQ(Bytes(keyLock.params.ranges[0].range.end), Bytes(key));
    EXPECT_EQ(locking->requests.back().unlocks.size(), 3u);

    // The stored value is (ciphertext, IV) and reads back as the plain value.
    const auto stored =
        metaStore->records.find(GlobalKey("Cache", "secret", Definition::ClientAndServerSide));
    ASSERT_NE(stored, metaStore->records.end());
    ASSERT_EQ(stored->second.Count(), 2u);
    EXPECT_EQ(stored->second.Get(0).GetType(), TupleElementType::Text);
    EXPECT_EQ(stored->second.Get(1).GetType(), TupleElementType::Text);
    EXPECT_EQ(stored->second.Get(0).TextAsString().find("s3cret"), std::string::npos);
    EXPECT_EQ(Effective("Cache", "secret"), "s3cret");

    // Once held, the key is not created again.
    journal.clear();
    SetGlobal({Setting("Cache.secret", std::string("other"))});
    EXPECT_EQ(journal, (Journal{"lock config", "commit secret", "unlock config"}));
}

TEST_F(ConfigManagerLockTest, AKeyThatAnotherNodeStoredArrivesWithTheSynchronisation)
{
    synchronizer->onSynchronize = [this] {
        metaStore->records.insert_or_assign(
            GlobalKey("ConfigBootstrap", "commonConfigKey", Definition::ClientSide),
            PlainValue(std::string(32, 'z')));
    };
    LogCapture capture;
    SetGlobal({Setting("Cache.secret", std::string("s3cret"))});
    EXPECT_EQ(journal, (Journal{"lock key", "sync", "unlock key", "lock config", "commit secret",
                                "unlock config"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Common config key created by another node!"));
    EXPECT_EQ(capture.Count(LogLevel::Notice, "Created common config key"), 0u);
    EXPECT_EQ(Effective("Cache", "secret"), "s3cret");
}

TEST_F(ConfigManagerLockTest, OverlappingFirstCommonKeyWritesCreateOneKey)
{
    // The first creation parks while it stores its new key; the second change waits for it and
    // then encrypts with that key instead of generating and storing one of its own.
    ParkNextCommit();
    auto first =
        Send(&ConfigManagerBase::SetGlobalConfig,
             Config::SettingList{Setting("Cache.secret", std::string("one"))}, Caller::User);
    auto second =
        Send(&ConfigManagerBase::SetGlobalConfig,
             Config::SettingList{Setting("Cache.secret", std::string("two"))}, Caller::User);
    ReleaseParkedCommit();
    first.get();
    second.get();
    EXPECT_EQ(JournalOf("commit commonConfigKey").size(), 1u);
    EXPECT_EQ(JournalOf("commit secret").size(), 2u);
    const std::string value = Effective("Cache", "secret");
    EXPECT_TRUE(value == "one" || value == "two") << value;
}

TEST_F(ConfigManagerLockTest, AStoredCommonKeyThatCannotBeReadIsNeverReplaced)
{
    const Tuple keyKey = GlobalKey("ConfigBootstrap", "commonConfigKey", Definition::ClientSide);
    metaStore->records.insert_or_assign(keyKey, Tuple());
    const auto error = CatchAs<InvalidStateException>(
        [this] { SetGlobal({Setting("Cache.secret", std::string("s"))}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "The stored common config key cannot be read; it is not replaced");
    EXPECT_EQ(journal, (Journal{"lock key", "sync", "unlock key"}));
    ASSERT_EQ(metaStore->records.size(), 1u);
    EXPECT_EQ(Bytes(metaStore->records.at(keyKey)), Bytes(Tuple()));
}

TEST_F(ConfigManagerLockTest, FailuresAroundTheCommonKeyReleaseWhatWasTaken)
{
    // The key's lock is refused: nothing is stored.
    locking->grant = false;
    const auto refused = CatchAs<LockingException>(
        [this] { SetGlobal({Setting("Cache.secret", std::string("s"))}); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Failed to lock the common config key!");
    EXPECT_EQ(journal, (Journal{"lock refused key"}));
    locking->grant = true;

    // The synchronisation fails: the key's lock is released and the error reaches the caller.
    journal.clear();
    synchronizer->onSynchronize = [] { THROW_EXCEPTION(IoException("hub unreachable")); };
    EXPECT_THROW(SetGlobal({Setting("Cache.secret", std::string("s"))}), IoException);
    EXPECT_EQ(journal, (Journal{"lock key", "sync", "unlock key"}));
    synchronizer->onSynchronize = nullptr;

    // Storing the new key fails: logged, and the write that needed it fails without a key.
    journal.clear();
    metaStore->failCommits = true;
    LogCapture capture;
    const auto missing = CatchAs<InvalidStateException>(
        [this] { SetGlobal({Setting("Cache.secret", std::string("s"))}); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message, "Common config key is missing!");
    EXPECT_EQ(journal, (Journal{"lock key", "sync", "lock config", "commit failed", "unlock config",
                                "unlock key", "lock config", "unlock config"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to create common config key: "));
    EXPECT_TRUE(metaStore->records.empty());
}

TEST_F(ConfigManagerLockTest, OnlyTheCommonKeyKindIsProtectedHere)
{
    RunInManager([this] {
        const Tuple value = MakeTuple(std::string("v"));
        for (const std::uint8_t kind : {1, 3, 4, 5})
        {
            const auto encryption = static_cast<Definition::Encryption>(kind);
            EXPECT_EQ(Bytes(manager->EncryptValue(encryption, value)), Bytes(value)) << int(kind);
            EXPECT_EQ(Bytes(manager->DecryptValue(encryption, value)), Bytes(value)) << int(kind);
        }
    });
    EXPECT_TRUE(journal.empty());

    // Without a key a stored common-key value is unreadable: the read ignores it.
    metaStore->records.emplace(GlobalKey("Cache", "secret", Definition::ClientAndServerSide),
                               MakeTuple(std::string("c"), std::string("iv")));
    LogCapture capture;
    Setting setting;
    EXPECT_FALSE(Call(&ConfigManagerBase::GetSetting, std::string("Cache"), std::string("secret"),
                      ConfigManagerBase::GetSettingScope::Global, &setting));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Invalid config: "));
    EXPECT_TRUE(journal.empty());
}

TEST(ConfigManagerThreadedTest, TheManagerServesItsOwnCallsWhileItWaitsOnAThreadPool)
{
    Journal journal;
    ActorSystem system(std::make_unique<ClientDispatcher>(1));
    const auto create = [&system](const std::string& name, auto make) {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(make));
    };
    const ActorRef store =
        create("MetaStore", [&journal] { return std::make_unique<FakeMetaStore>(journal); });
    Config::ConfigManagerParams params;
    params.nodeId = 5;
    params.keyStackVersion = KeyStackVersion::V3;
    params.metaStore = store;
    params.keyRangeLocking = create(
        "KeyRangeLocking", [&journal] { return std::make_unique<RecordingLocking>(journal); });
    params.synchronizer =
        create("Synchronizer", [&journal] { return std::make_unique<FakeSynchronizer>(journal); });
    const ActorRef manager = create("ClientConfigManager", [&journal, &params] {
        return std::make_unique<TestConfigManager>(std::move(params), journal, false);
    });

    ExternalQuery<>::AwaitCall(0, manager, &ConfigManagerBase::AddDefinitions, TestDefinitions());
    ExternalQuery<>::AwaitCall(0, manager, &ConfigManagerBase::SetGlobalConfig,
                               Config::SettingList{Setting("Cache.secret", std::string("s3"))},
                               Caller::User);
    EXPECT_EQ(ExternalQuery<>::AwaitCall(0, manager, &ConfigManagerBase::GetTargetSetting,
                                         std::string("Cache"), std::string("secret"))
                  .ValueToString(),
              "s3");
    system.StopActor(manager, 30);
    EXPECT_EQ(journal, (Journal{"lock key", "sync", "lock config",
                                "commit commonConfigKey,serverCommonConfigKey", "unlock config",
                                "unlock key", "lock config", "commit secret", "unlock config"}));
}

} // namespace

} // namespace ConfigManagerTest
