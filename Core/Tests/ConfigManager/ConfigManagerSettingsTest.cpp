#include "Common/LogCapture.h"
#include "ConfigManagerFixture.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ConfigManagerTest {

namespace {

using Caller = ConfigManagerBase::CallerKind;
using Scope = ConfigManagerBase::GetSettingScope;
using Config::Setting;

class ConfigManagerSettingsTest : public ConfigManagerFixture
{
protected:
    void SetGlobal(const Config::SettingList& settings, Caller caller = Caller::User)
    {
        Call(&ConfigManagerBase::SetGlobalConfig, settings, caller);
    }
    void SetLocal(const Config::SettingList& settings, Caller caller = Caller::User)
    {
        Call(&ConfigManagerBase::SetLocalConfig, settings, caller);
    }
    std::optional<std::string> Get(const std::string& section, const std::string& name, Scope scope)
    {
        Setting setting;
        if (!Call(&ConfigManagerBase::GetSetting, section, name, scope, &setting))
        {
            return std::nullopt;
        }
        return setting.ValueToString();
    }
};

TEST_F(ConfigManagerSettingsTest, LocalValuesHideGlobalValuesWhichHideDefaults)
{
    RecordingComponent& cache = AddComponent("Cache");
    Call(&ConfigManagerBase::RegisterActor, std::string("Cache"));
    EXPECT_EQ(Get("Cache", "size", Scope::Effective), "10");
    EXPECT_EQ(Get("Cache", "size", Scope::Global), std::nullopt);
    EXPECT_EQ(Get("Cache", "size", Scope::Local), std::nullopt);

    SetGlobal({Setting("Cache.size", uint32_t{20})});
    SetLocal({Setting("Cache.size", uint32_t{30})});
    EXPECT_EQ(Get("Cache", "size", Scope::Effective), "30");
    EXPECT_EQ(Get("Cache", "size", Scope::Local), "30");
    EXPECT_EQ(Get("Cache", "size", Scope::Global), "20");
    EXPECT_EQ(Get("Cache", "size", Scope::Default), "10");
    EXPECT_EQ(JournalOf("reconfigure"),
              (std::vector<std::string>{"reconfigure Cache Cache.size=20",
                                        "reconfigure Cache Cache.size=30"}));

    // The section's settings and "System"'s, by precedence, ascending full name.
    SetGlobal(
        {Setting("System.logLevel", uint32_t{7}), Setting("Cache.mode", std::string("slow"))});
    std::vector<std::string> settings;
    for (const auto& setting : Call(&ConfigManagerBase::GetSettings, std::string("Cache")))
    {
        settings.push_back(setting.GetFullName() + "=" + setting.ValueToString());
    }
    EXPECT_EQ(settings,
              (std::vector<std::string>{"Cache.admin=0", "Cache.globalOnly=0", "Cache.hubOnly=0",
                                        "Cache.internal=1", "Cache.localOnly=0", "Cache.mode=slow",
                                        "Cache.secret=", "Cache.serverKey=<encrypted>",
                                        "Cache.size=30", "Cache.token=", "System.logLevel=7"}));

    // Without the local value the actor falls back to the global one, then to the default.
    journal.clear();
    Call(&ConfigManagerBase::DeleteLocalConfig, std::vector<std::string>{"Cache.size"},
         Caller::User);
    EXPECT_EQ(Effective("Cache", "size"), "20");
    Call(&ConfigManagerBase::DeleteGlobalConfig, std::vector<std::string>{"Cache.size"},
         Caller::User);
    EXPECT_EQ(Effective("Cache", "size"), "10");
    EXPECT_EQ(JournalOf("reconfigure"),
              (std::vector<std::string>{"reconfigure Cache Cache.size=20",
                                        "reconfigure Cache Cache.size=10"}));
    EXPECT_FALSE(cache.fail);
}

TEST_F(ConfigManagerSettingsTest, ANodeZeroManagerReadsTheGlobalScopeAsItsOwn)
{
    Options options;
    options.nodeId = 0;
    StartManager(options);
    SetGlobal({Setting("Cache.size", uint32_t{20})});
    EXPECT_EQ(Get("Cache", "size", Scope::Local), "20");
    EXPECT_EQ(Get("Cache", "size", Scope::Effective), "20");
    EXPECT_TRUE(manager->local.empty());
}

TEST_F(ConfigManagerSettingsTest, RefusedChangesLeaveEveryScopeAndEveryoneUntouched)
{
    AddComponent("Cache");
    Call(&ConfigManagerBase::RegisterActor, std::string("Cache"));
    SetGlobal({Setting("Cache.size", uint32_t{20})});
    SetLocal({Setting("Cache.mode", std::string("slow"))});
    const TupleMap storedBefore = metaStore->records;
    const auto localBefore = manager->local;
    journal.clear();

    struct Case
    {
        const char* what;
        bool global;
        Config::SettingList settings;
        Caller caller;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unknown name",
         true,
         {Setting("Cache.nothing", uint32_t{1})},
         Caller::User,
         "Invalid key Cache.nothing"},
        {"invalid value after a valid one",
         true,
         {Setting("Cache.mode", std::string("x")), Setting("Cache.size", uint32_t{5000})},
         Caller::User,
         "Invalid value! Setting validation failed."},
        {"common-key setting locally",
         false,
         {Setting("Cache.secret", std::string("s"))},
         Caller::User,
         "The setting Cache.secret cannot be set locally."},
        {"hub only",
         true,
         {Setting("Cache.hubOnly", uint32_t{1})},
         Caller::Internal,
         "Trying to set hub only setting from a client."},
        {"global only locally",
         false,
         {Setting("Cache.globalOnly", uint32_t{1})},
         Caller::User,
         "Trying to set global only setting locally. Use --global option."},
        {"local only globally",
         true,
         {Setting("Cache.localOnly", uint32_t{1})},
         Caller::User,
         "Trying to set local only setting globally. Do not use --global option."},
        {"not editable by a user",
         true,
         {Setting("Cache.internal", uint32_t{2})},
         Caller::User,
         "The setting Cache.internal is not editable."},
        {"not editable by an administrator",
         false,
         {Setting("Cache.internal", uint32_t{2})},
         Caller::Administrator,
         "The setting Cache.internal is not editable."},
        {"admin setting by a user",
         true,
         {Setting("Cache.admin", uint32_t{2})},
         Caller::User,
         "The setting Cache.admin may be changed only by an administrator."},
        {"server-only kind on a client",
         true,
         {Setting("Cache.serverOnly", uint32_t{2})},
         Caller::User,
         "Invalid key Cache.serverOnly"},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        try
        {
            if (testCase.global)
            {
                SetGlobal(testCase.settings, testCase.caller);
            }
            else
            {
                SetLocal(testCase.settings, testCase.caller);
            }
            ADD_FAILURE() << "accepted";
        }
        catch (const ExceptionWrapperBase& error)
        {
            EXPECT_EQ(error.GetWhat(), testCase.message);
        }
    }

    const std::vector<std::pair<std::vector<std::string>, Caller>> deletes = {
        {{"Cache.hubOnly"}, Caller::Internal},
        {{"Cache.internal"}, Caller::User},
        {{"Cache.admin"}, Caller::User},
        {{"Cache.size", "Cache.nothing"}, Caller::User},
    };
    for (const auto& [names, caller] : deletes)
    {
        SCOPED_TRACE(names.front());
        EXPECT_ANY_THROW(Call(&ConfigManagerBase::DeleteGlobalConfig, names, caller));
        EXPECT_ANY_THROW(Call(&ConfigManagerBase::DeleteLocalConfig, names, caller));
    }

    EXPECT_EQ(Dump(metaStore->records), Dump(storedBefore));
    EXPECT_EQ(manager->local, localBefore);
    EXPECT_EQ(journal, Journal{});
}

TEST_F(ConfigManagerSettingsTest, TrustedAndEntitledCallersMayChangeRestrictedSettings)
{
    SetGlobal({Setting("Cache.internal", uint32_t{3})}, Caller::Internal);
    SetGlobal({Setting("Cache.admin", uint32_t{4})}, Caller::Administrator);
    SetLocal({Setting("Cache.admin", uint32_t{5})}, Caller::Internal);
    EXPECT_EQ(Effective("Cache", "internal"), "3");
    EXPECT_EQ(Effective("Cache", "admin"), "5");
    Call(&ConfigManagerBase::DeleteLocalConfig, std::vector<std::string>{"Cache.admin"},
         Caller::Administrator);
    EXPECT_EQ(Effective("Cache", "admin"), "4");
}

TEST_F(ConfigManagerSettingsTest, AnUnchangedValueCostsOnlyReadsAndANewOneIsLoggedAndNotified)
{
    AddComponent("Cache");
    Call(&ConfigManagerBase::RegisterActor, std::string("Cache"));
    SetGlobal({Setting("Cache.size", uint32_t{20})});
    journal.clear();
    {
        LogCapture capture;
        SetGlobal({Setting("Cache.size", uint32_t{20})});
        SetGlobal({});
        SetLocal({});
        Call(&ConfigManagerBase::DeleteGlobalConfig, std::vector<std::string>{}, Caller::User);
        Call(&ConfigManagerBase::DeleteLocalConfig, std::vector<std::string>{}, Caller::User);
        EXPECT_TRUE(capture.GetRecords().empty());
        EXPECT_EQ(journal, Journal{});
    }
    LogCapture capture;
    SetGlobal({Setting("Cache.size", uint32_t{30})});
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "New config stored (node=0):[Cache.size: 30]"));
    EXPECT_EQ(journal, (Journal{"lock config", "commit size", "reconfigure Cache Cache.size=30",
                                "unlock config"}));
}

TEST_F(ConfigManagerSettingsTest, ProtectedValuesNeverReachTheLog)
{
    LogCapture capture("", LogLevel::Trace);
    SetGlobal({Setting("Cache.secret", std::string("hunter2")),
               Setting("Cache.token", std::string("tok3n")),
               Setting("Cache.serverKey", std::string("k3y")),
               Setting("Cache.mode", std::string("plain"))});
    SetLocal({Setting("Cache.token", std::string("t0ken2"))});
    bool sawList = false;
    for (const auto& record : capture.GetRecords())
    {
        for (const char* secret : {"hunter2", "tok3n", "k3y", "t0ken2"})
        {
            EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
        }
        sawList |= record.text.find("[Cache.secret: <encrypted>, Cache.token: <encrypted>, "
                                    "Cache.serverKey: <encrypted>, Cache.mode: plain]") !=
                   std::string::npos;
    }
    EXPECT_TRUE(sawList);
    EXPECT_EQ(Effective("Cache", "secret"), "hunter2");
    // Nor does the common config key that the first common-key value created.
    const auto key = metaStore->records.find(
        GlobalKey("ConfigBootstrap", "commonConfigKey", Config::SettingDefinition::ClientSide));
    ASSERT_NE(key, metaStore->records.end());
    const std::string keyBytes = key->second.Get(0).TextAsString();
    ASSERT_EQ(keyBytes.size(), 32u);
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(keyBytes), std::string::npos) << record.text;
    }
}

TEST_F(ConfigManagerSettingsTest, EntriesThatDoNotMatchTheirDefinitionAreIgnoredNotDeleted)
{
    // Written the plain way although the definition asks for the common config key.
    const Tuple wrongKind = GlobalKey("Cache", "secret");
    metaStore->records.emplace(wrongKind, PlainValue(std::string("leaked")));
    // A value that decodes to no setting kind, and a setting nobody defines.
    metaStore->records.emplace(GlobalKey("Cache", "mode"), MakeTuple(uint8_t{9}));
    metaStore->records.emplace(GlobalKey("Nowhere", "thing"), PlainValue(std::string("x")));
    LogCapture capture;
    EXPECT_EQ(Get("Cache", "secret", Scope::Global), std::nullopt);
    EXPECT_EQ(Effective("Cache", "mode"), "fast");
    EXPECT_EQ(Call(&ConfigManagerBase::GetGlobalConfig).size(), 0u);
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "The configuration setting Cache.secret has encryption "
                                 "restrictions. See setting help for more information."));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Invalid config: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Unknown config: "));
    EXPECT_EQ(metaStore->records.size(), 3u);
}

TEST_F(ConfigManagerSettingsTest, ListingsLeaveOutSettingsNobodyMayEdit)
{
    manager->clientCrypto = true;
    SetGlobal({Setting("Cache.internal", uint32_t{3})}, Caller::Internal);
    SetGlobal({Setting("Cache.size", uint32_t{20}), Setting("Cache.serverKey", std::string("k"))});
    SetLocal({Setting("Cache.mode", std::string("slow")), Setting("Cache.internal", uint32_t{4})},
             Caller::Internal);
    std::vector<std::string> global;
    for (const auto& setting : Call(&ConfigManagerBase::GetGlobalConfig))
    {
        EXPECT_EQ(setting.scope, Config::ExtendedSetting::Scope::Global);
        global.push_back(setting.GetFullName() + "=" + setting.ValueToString());
    }
    EXPECT_EQ(global, (std::vector<std::string>{"Cache.serverKey=<encrypted>", "Cache.size=20"}));
    const auto local = Call(&ConfigManagerBase::GetLocalConfig);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].GetFullName(), "Cache.mode");
}

TEST_F(ConfigManagerSettingsTest, DeletingAValueThatIsOnlyADefaultNotifiesNobody)
{
    AddComponent("Cache");
    Call(&ConfigManagerBase::RegisterActor, std::string("Cache"));
    LogCapture capture;
    Call(&ConfigManagerBase::DeleteGlobalConfig, std::vector<std::string>{"Cache.size"},
         Caller::User);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Config settings deleted: Cache.size"));
    EXPECT_TRUE(JournalOf("reconfigure").empty());

    // A local-only value cannot be deleted from the global scope.
    SetLocal({Setting("Cache.localOnly", uint32_t{1})});
    const auto error = CatchAs<InvalidArgumentException>([this] {
        Call(&ConfigManagerBase::DeleteGlobalConfig, std::vector<std::string>{"Cache.localOnly"},
             Caller::User);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "The setting Cache.localOnly has a mismatched locality");
    EXPECT_EQ(manager->local.size(), 1u);
}

TEST_F(ConfigManagerSettingsTest, LegacySettingsHaveNoLocalValuesAndMayNotBeMixed)
{
    Call(&ConfigManagerBase::AddDefinitions,
         Config::SettingDefinitionList{
             Config::MakeSettingEntry({"FilespaceConfig", "bucketName"},
                                      Config::SettingProperties(TupleElement::FromString(""), 0, 1,
                                                                0, 4, 3, "", "", {}, {}, {}))});
    const auto local = CatchAs<InvalidArgumentException>(
        [this] { SetLocal({Setting("FilespaceConfig.bucketName", std::string("b"))}); });
    ASSERT_TRUE(local);
    EXPECT_EQ(local->arguments,
              (std::vector<std::string>{"Legacy settings doesn't support local values!"}));
    const auto mixed = CatchAs<InvalidArgumentException>([this] {
        SetGlobal({Setting("FilespaceConfig.bucketName", std::string("b")),
                   Setting("Cache.size", uint32_t{2})});
    });
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->arguments, (std::vector<std::string>{"Mixing legacy/non-legacy settings!"}));
    // From key-stack version 2 on they are stored the normal way.
    SetGlobal({Setting("FilespaceConfig.bucketName", std::string("b"))});
    EXPECT_EQ(Effective("FilespaceConfig", "bucketName"), "b");
    EXPECT_TRUE(manager->local.empty());
}

} // namespace

} // namespace ConfigManagerTest
