#include "Common/LogCapture.h"
#include "ConfigManagerFixture.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ConfigManagerTest {

namespace {

using Caller = ConfigManagerBase::CallerKind;
using Config::Setting;
using Definition = Config::SettingDefinition;
using Names = std::vector<std::string>;

class ConfigManagerTest : public ConfigManagerFixture
{
protected:
    void SetGlobal(const Config::SettingList& settings)
    {
        Call(&ConfigManagerBase::SetGlobalConfig, settings, Caller::User);
    }

    Config::SettingList Register(const std::string& name)
    {
        return Call(&ConfigManagerBase::RegisterActor, name);
    }

    static Names FullNames(const Config::SettingList& settings)
    {
        Names names;
        for (const auto& setting : settings)
        {
            names.push_back(setting.GetFullName());
        }
        return names;
    }

    // Observes the plain global settings of every node in the metadata store.
    void ObservePlainSettings()
    {
        RunInManager([this] {
            manager->RegisterMetaStoreObserver(
                Config::ConfigKeyValueHelper::GetEncryptionRange(Definition::None));
        });
    }
};

TEST_F(ConfigManagerTest, RegistrationReturnsTheSectionsSettingsAndRefusesRepeats)
{
    const Names cacheAndSystem = {"Cache.admin",    "Cache.globalOnly", "Cache.hubOnly",
                                  "Cache.internal", "Cache.localOnly",  "Cache.mode",
                                  "Cache.secret",   "Cache.serverKey",  "Cache.size",
                                  "Cache.token",    "System.logLevel"};
    EXPECT_EQ(FullNames(Register("Cache")), cacheAndSystem);

    const auto repeated = CatchAs<InvalidStateException>([this] { Register("Cache"); });
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->message, "Configurable actor or target already registered: Cache");
    const auto empty = CatchAs<InvalidArgumentException>([this] { Register(""); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message, "Empty actor/target name");
    const auto emptyActor = CatchAs<InvalidArgumentException>([this] {
        Call(&ConfigManagerBase::RegisterActorForTargets, std::string(), Names{"Other"});
    });
    ASSERT_TRUE(emptyActor);
    EXPECT_EQ(emptyActor->message, "Empty actor name");

    // The first registration is still served.
    AddComponent("Cache");
    SetGlobal({Setting("Cache.size", uint32_t{11})});
    EXPECT_EQ(JournalOf("reconfigure"), Names{"reconfigure Cache Cache.size=11"});
}

TEST_F(ConfigManagerTest, TargetsAreServedByTheActorThatRegisteredThemFirst)
{
    AddComponent("X");
    AddComponent("Y");
    const auto settings = Call(&ConfigManagerBase::RegisterActorForTargets, std::string("X"),
                               Names{"Other", "Cache"});
    Names expected = {"Other.flag", "System.logLevel"};
    const Names cache = FullNames(Call(&ConfigManagerBase::GetSettings, std::string("Cache")));
    expected.insert(expected.end(), cache.begin(), cache.end());
    EXPECT_EQ(FullNames(settings), expected);

    const auto taken = CatchAs<InvalidStateException>([this] {
        Call(&ConfigManagerBase::RegisterActorForTargets, std::string("Y"), Names{"Cache"});
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->message, "Configurable actor or target already registered: Cache");
    SetGlobal({Setting("Cache.size", uint32_t{12})});
    SetGlobal({Setting("Other.flag", uint32_t{1})});
    EXPECT_EQ(JournalOf("reconfigure"),
              (Names{"reconfigure X Cache.size=12", "reconfigure X Other.flag=1"}));
}

TEST_F(ConfigManagerTest, ASystemChangeReachesEveryConfigurableUntilOneFails)
{
    for (const char* name : {"A", "B", "C"})
    {
        AddComponent(name);
        Register(name);
    }
    AddComponent("Watcher");
    Call(&ConfigManagerBase::RegisterObserver, std::string("Watcher"), std::string("System"));
    components["B"]->fail = true;
    journal.clear();
    LogCapture capture;
    SetGlobal({Setting("System.logLevel", uint32_t{7})});
    EXPECT_EQ(JournalOf("reconfigure"),
              (Names{"reconfigure A System.logLevel=7", "reconfigure B System.logLevel=7"}));
    EXPECT_EQ(JournalOf("changed"), Names{"changed Watcher System.logLevel=7"});
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning, "System raised unexpected exception on reconfigure: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "component failed"));
    EXPECT_EQ(JournalOf("unlock").size(), 1u);
}

TEST_F(ConfigManagerTest, ObserversAreToldPerRegistrationAndSystemStandsForEveryConfigurable)
{
    AddComponent("Watcher");
    AddComponent("A");
    Register("A");
    Call(&ConfigManagerBase::RegisterObserver, std::string("Watcher"), std::string("Cache"));
    Call(&ConfigManagerBase::RegisterObserver, std::string("Watcher"), std::string("Cache"));
    Call(&ConfigManagerBase::RegisterObserver, std::string("System"), std::string("Cache"));
    Call(&ConfigManagerBase::RegisterObserver, std::string("Missing"), std::string("Cache"));
    SetGlobal({Setting("Cache.size", uint32_t{13})});
    EXPECT_EQ(JournalOf("changed"),
              (Names{"changed Watcher Cache.size=13", "changed Watcher Cache.size=13",
                     "changed A Cache.size=13"}));
    EXPECT_TRUE(JournalOf("reconfigure").empty());
}

TEST_F(ConfigManagerTest, EffectiveConfigAndStatusAskEachActor)
{
    RecordingComponent& x = AddComponent("X");
    Config::AddSetting(x.effective, "Cache", "size", TupleElement::FromUInt32(99), "computed");
    x.statuses = {{"Cache.size", Config::ConfigApplyStatus{1, "too big", "Cache.Size", 0, false}}};
    Call(&ConfigManagerBase::RegisterActorForTargets, std::string("X"), Names{"Cache", "Other"});
    Register("Ghost");
    SetGlobal({Setting("Cache.mode", std::string("slow"))});
    journal.clear();

    const Config::EffectiveConfigMap effective = Call(&ConfigManagerBase::GetEffectiveConfig);
    EXPECT_EQ(JournalOf("effective"), (Names{"effective X", "effective X"}));
    ASSERT_TRUE(effective.contains("Cache.size"));
    EXPECT_EQ(effective.at("Cache.size").text, "computed");
    EXPECT_EQ(effective.at("Cache.size").setting->ValueToString(), "99");
    EXPECT_FALSE(effective.at("Cache.mode").text);
    EXPECT_EQ(effective.at("Cache.mode").setting->ValueToString(), "slow");
    // The settings of a section whose actor does not exist are listed too.
    EXPECT_EQ(effective.count("Other.flag") + effective.count("System.logLevel"), 2u);

    const Config::ConfigApplyStatusList statuses = Call(&ConfigManagerBase::GetConfigStatus);
    EXPECT_EQ(JournalOf("status"), Names{"status X"});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].second.message, "too big");
}

TEST_F(ConfigManagerTest, AddSettingKeepsTheFirstEntryAndAnEmptyValueHasNoSetting)
{
    Config::EffectiveConfigMap map;
    EXPECT_FALSE(Config::AddSetting(map, "S", "a", TupleElement::Empty(), "note").setting);
    EXPECT_EQ(Config::AddSetting(map, "S", "a", TupleElement::FromUInt32(1), "other").text, "note");
    EXPECT_EQ(Config::AddSetting(map, "S", "b", TupleElement::FromUInt32(2), std::nullopt)
                  .setting->AsUint32(),
              2u);
    EXPECT_FALSE(Config::GetEffectiveConfigEntry(map, "S", "c").setting);
    EXPECT_EQ(map.size(), 3u);
}

TEST_F(ConfigManagerTest, BootstrapDefinitionsFollowTheKeyStackAndTheSide)
{
    const auto encryptionOf = [this](const std::string& name) {
        return Call(static_cast<Config::SettingDefinition (ConfigManagerBase::*)(
                        const std::string&, const std::string&) const>(
                        &ConfigManagerBase::GetDefinition),
                    std::string("ConfigBootstrap"), name)
            .properties.encryption;
    };
    EXPECT_EQ(encryptionOf("commonConfigKey"), Definition::ClientSide);
    EXPECT_EQ(encryptionOf("serverCommonConfigKey"), Definition::ServerSide);

    Options options;
    options.keyStackVersion = KeyStackVersion::V2;
    StartManager(options);
    EXPECT_EQ(encryptionOf("commonConfigKey"), Definition::None);
    EXPECT_EQ(encryptionOf("serverCommonConfigKey"), Definition::None);

    options = Options();
    options.hub = true;
    StartManager(options);
    EXPECT_THROW(encryptionOf("commonConfigKey"), InvalidKeyException);
    EXPECT_EQ(encryptionOf("serverCommonConfigKey"), Definition::ServerSide);
    Names names;
    for (const auto& definition : Call(&ConfigManagerBase::GetConfigList))
    {
        names.push_back(definition.section + "." + definition.name);
    }
    // The hub knows the server-only setting and not the client-side ones.
    EXPECT_NE(std::find(names.begin(), names.end(), "Cache.serverOnly"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Cache.token"), names.end());
}

TEST_F(ConfigManagerTest, RemoteUpdatesReachTheirSectionsOnlyWhileObserving)
{
    AddComponent("Cache");
    AddComponent("Other");
    Register("Cache");
    Register("Other");
    journal.clear();

    // Without an observation nothing is reported.
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 1;
    update->key = GlobalKey("Cache", "size");
    update->value = PlainValue(uint32_t{40});
    Call(&MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction{update});
    EXPECT_TRUE(journal.empty());

    ObservePlainSettings();
    metaStore->ApplyRemote(GlobalKey("Cache", "size"), PlainValue(uint32_t{41}));
    system.RunUntilIdle();
    metaStore->ApplyRemote(GlobalKey("Cache", "size"), std::nullopt);
    system.RunUntilIdle();
    EXPECT_EQ(journal, (Journal{"reconfigure Cache Cache.size=41", "bootstrap Cache",
                                "reconfigure Cache Cache.size=10", "bootstrap Cache"}));

    // Keys of another node, of another kind (not observed), outside the settings key space, or
    // without definition are not reported; a "System" change reaches everyone.
    journal.clear();
    metaStore->ApplyRemote(GlobalKey("Cache", "size", Definition::None, 7),
                           PlainValue(uint32_t{1}));
    metaStore->ApplyRemote(GlobalKey("Cache", "token", Definition::ClientSide),
                           PlainValue(std::string("t")));
    metaStore->ApplyRemote(GlobalKey("Nowhere", "x"), PlainValue(uint32_t{1}));
    auto foreign = std::make_shared<MetaStoreRemoteUpdate>();
    foreign->kind = 1;
    foreign->key = MakeTuple(uint8_t{1}, std::string("Cache"), std::string("size"));
    foreign->value = PlainValue(uint32_t{2});
    Call(&MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction{foreign});
    metaStore->ApplyRemote(GlobalKey("System", "logLevel"), PlainValue(uint32_t{8}));
    system.RunUntilIdle();
    EXPECT_EQ(journal, (Journal{"reconfigure Cache System.logLevel=8",
                                "reconfigure Other System.logLevel=8", "bootstrap System"}));
    for (auto& delivery : metaStore->deliveries)
    {
        EXPECT_NO_THROW(delivery.get());
    }

    // Stopping ends the observation.
    ASSERT_EQ(metaStore->observers.size(), 1u);
    system.StopActor(managerRef, 30);
    EXPECT_TRUE(metaStore->observers.empty());
}

TEST_F(ConfigManagerTest, WithoutAMetadataStoreTheGlobalScopeIsAClearError)
{
    Options options;
    options.withMetaStore = false;
    StartManager(options);
    EXPECT_THROW(ObservePlainSettings(), InvalidStateException);
    EXPECT_THROW(Register("Cache"), InvalidStateException);
    EXPECT_THROW(Effective("Cache", "size"), InvalidStateException);
}

} // namespace

} // namespace ConfigManagerTest
