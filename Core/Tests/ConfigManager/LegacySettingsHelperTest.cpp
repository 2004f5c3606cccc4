#include "ConfigManager/LegacySettingsHelper.h"

#include "Common/FileSpace/FilespaceContext.h"
#include "Common/LogCapture.h"
#include "ConfigManager/BootstrapDefinitions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/FileSystemConfig.h"
#include "ConfigManager/LegacyCryptoHelper.h"
#include "ConfigManagerFixture.h"
#include "Crypto/CryptoException.h"
#include "LegacyRecordStore.h"
#include "LegacyTestKeys.h"
#include "ThrownError.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ConfigManagerTest {

namespace LegacySettings {

using Definition = Config::SettingDefinition;

const boost::uuids::uuid FilespaceId =
    boost::uuids::string_generator()("9a8b7c6d-5e4f-4a3b-8c2d-1e0f12345678");

const std::string MixedSentence = "Mixing legacy/non-legacy settings!";
const std::string LocalSentence = "Legacy settings doesn't support local values!";
const std::string V4Sentence =
    "Legacy filespace configuration settings not allowed after filespace version V4!";

Definition Entry(const std::string& section, const std::string& name, TupleElement defaultValue,
                 std::uint8_t encryption = Definition::None,
                 Config::SettingInputConverter input = {})
{
    return Config::MakeSettingEntry({section, name},
                                    Config::SettingProperties(defaultValue, Definition::Immediate,
                                                              Definition::No, Definition::Internal,
                                                              encryption, Definition::Global, "",
                                                              "", {}, std::move(input), {}));
}

// The shapes of the filespace's own definitions: texts, credentials, flags that take words,
// numbers; a setting of the same name outside the legacy sections that sorts before them; and
// the bootstrap keys of the oldest key stacks.
Config::SettingDefinitionList Definitions()
{
    const auto flagWords = [](const std::string& text, const std::string&) {
        return text == "true" ? std::string("1") : text == "false" ? std::string("0") : text;
    };
    Config::SettingDefinitionList list = {
        Entry("FilespaceConfig", "bucketName", TupleElement::FromString("")),
        Entry("FilespaceConfig", "storageClass", TupleElement::FromString("standard")),
        Entry("FilespaceConfig", "accessKeyId", TupleElement::FromString("")),
        Entry("FilespaceConfig", "secretKey", TupleElement::FromString("")),
        Entry("FilespaceConfig", "serverSecretKey", TupleElement::FromString("")),
        Entry("FilespaceConfig", "proxyPassword", TupleElement::FromString(""),
              Definition::ClientAndServerSide),
        Entry("FilespaceConfig", "locationConstraint", TupleElement::FromUInt32(0),
              Definition::None, flagWords),
        Entry("FilespaceConfig", "virtualAddressing", TupleElement::FromUInt32(0), Definition::None,
              flagWords),
        Entry("FilespaceConfig", "dataLimit", TupleElement::FromUInt64(0)),
        Entry("FilespaceConfig", "entriesLimit", TupleElement::FromUInt64(0)),
        Entry("FilespaceInit", "fileSystemName", TupleElement::FromString("")),
        Entry("Cache", "bucketName", TupleElement::FromString("not the legacy one")),
        Entry("FileStore", "MemCacheSize", TupleElement::FromUInt64(64)),
    };
    for (auto& bootstrap : Config::GetBootstrapDefinitions(KeyStackVersion::V1))
    {
        list.push_back(std::move(bootstrap));
    }
    return list;
}

Tuple KeyOf(const std::string& name)
{
    return FileSystemConfig::MakeKey(FilespaceId, name);
}

// The helper of one key-stack version over the real record, crypto helper and store, with the
// cryptos of a filespace below V4.
class LegacySettingsHelperTest : public ::testing::Test
{
protected:
    LegacySettingsHelperTest() { builder.AddDefinitions(Definitions()); }

    void Open(KeyStackVersion version)
    {
        helper.reset();
        record = std::make_unique<FileSystemConfig>(FilespaceId, store.ref, version);
        crypto = std::make_unique<Config::LegacyCryptoHelper>(version);
        helper = std::make_unique<Config::LegacySettingsHelper>(record.get(), crypto.get(),
                                                                &builder, version);
    }

    Config::Setting Make(const std::string& fullName, const std::string& text) const
    {
        return builder.GetDefinition(fullName).CreateSetting(text);
    }

    bool SetGlobal(const Config::SettingList& settings, const UserCryptoConfig* user = nullptr,
                   const ServerCryptoConfig* server = nullptr)
    {
        return helper->SetGlobalConfig(settings, user != nullptr ? user : keys.user.get(),
                                       server != nullptr ? server : keys.hubPublic.get());
    }

    // The setting as the helper reads it: its value's text, "(absent)" when found is false,
    // "(not handled)" when the helper does not answer.
    std::string Read(const std::string& section, const std::string& name,
                     const ServerCryptoConfig* server = nullptr) const
    {
        Config::Setting setting;
        bool found = false;
        if (!helper->GetSetting(section, name, keys.user.get(),
                                server != nullptr ? server : keys.hub.get(), setting, found))
        {
            return "(not handled)";
        }
        return found ? setting.ValueToString() : "(absent)";
    }

    std::map<std::string, std::vector<std::string>>
    Parse(const MetaStoreTransaction& transaction) const
    {
        std::map<std::string, Config::SettingList> parsed;
        helper->ParseRecords(transaction, keys.user.get(), keys.hub.get(), parsed);
        std::map<std::string, std::vector<std::string>> text;
        for (const auto& [section, settings] : parsed)
        {
            for (const auto& setting : settings)
            {
                text[section].push_back(setting.name + "=" + setting.ValueToString());
            }
        }
        return text;
    }

    const LegacyTestKeys& keys = LegacyTestKeysFor(FilespaceVersion::V3);
    Config::ConfigSettingsBuilder builder;
    LegacyRecordStore store;
    std::unique_ptr<FileSystemConfig> record;
    std::unique_ptr<Config::LegacyCryptoHelper> crypto;
    std::unique_ptr<Config::LegacySettingsHelper> helper;
};

std::shared_ptr<MetaStoreRemoteUpdate> Put(const Tuple& key, Tuple value)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 1;
    update->key = key;
    update->value = std::move(value);
    return update;
}

std::shared_ptr<MetaStoreRemoteUpdate> Delete(const Tuple& key)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 2;
    update->key = key;
    return update;
}

// A text value in the raw form of key stack 1.
Tuple RawText(const std::string& text)
{
    return Tuple::Concat(ConstTuple(), MemRange(text.data(), text.size()));
}

TEST_F(LegacySettingsHelperTest, FlagsAreThePresenceOfTheirKey)
{
    Open(KeyStackVersion::V1);
    EXPECT_EQ(Read("FilespaceConfig", "locationConstraint"), "0");
    ASSERT_TRUE(SetGlobal({Make("FilespaceConfig.locationConstraint", "1"),
                           Make("FilespaceConfig.virtualAddressing", "0")}));
    EXPECT_EQ(store.Raw(KeyOf("locationConstraint")), "1");
    EXPECT_FALSE(store.Raw(KeyOf("virtualAddressing")));
    EXPECT_EQ(Read("FilespaceConfig", "locationConstraint"), "1");
    EXPECT_EQ(Read("FilespaceConfig", "virtualAddressing"), "0");

    ASSERT_TRUE(SetGlobal({Make("FilespaceConfig.locationConstraint", "0")}));
    EXPECT_FALSE(store.Raw(KeyOf("locationConstraint")));
    EXPECT_EQ(Read("FilespaceConfig", "locationConstraint"), "0");
    // Any stored text counts, as other clients may have written another one.
    store.Put(KeyOf("virtualAddressing"), RawText("yes"));
    EXPECT_EQ(Read("FilespaceConfig", "virtualAddressing"), "1");
}

TEST_F(LegacySettingsHelperTest, NumbersAndTextsRoundTripInTheirStoredForms)
{
    Open(KeyStackVersion::V1);
    ASSERT_TRUE(SetGlobal({Make("FilespaceConfig.dataLimit", "1099511627776"),
                           Make("FilespaceConfig.bucketName", "bucket-1"),
                           Make("FilespaceInit.fileSystemName", "fs")}));
    EXPECT_EQ(store.Raw(KeyOf("dataLimit")), std::string("\0\0\0\0\0\1\0\0", 8));
    EXPECT_EQ(store.Raw(KeyOf("bucketName")), "bucket-1");
    // Numbers and texts go in two batches, numbers first.
    EXPECT_EQ(store.Commits(), 2);
    EXPECT_EQ(Read("FilespaceConfig", "dataLimit"), "1099511627776");
    EXPECT_EQ(Read("FilespaceConfig", "bucketName"), "bucket-1");
    EXPECT_EQ(Read("FilespaceInit", "fileSystemName"), "fs");
    EXPECT_EQ(Read("FilespaceConfig", "entriesLimit"), "(absent)");
    EXPECT_EQ(Read("FilespaceConfig", "storageClass"), "(absent)");
    EXPECT_EQ(Read("Cache", "bucketName"), "(not handled)");

    // A name given twice keeps its first value; the caller's letter case does not make another
    // key, which no read would find.
    ASSERT_TRUE(SetGlobal({Config::Setting("FilespaceConfig.BUCKETNAME", std::string("first")),
                           Make("FilespaceConfig.bucketName", "second")}));
    EXPECT_EQ(Read("FilespaceConfig", "bucketName"), "first");
    EXPECT_FALSE(store.Raw(KeyOf("BUCKETNAME")));

    Config::SettingList section;
    ASSERT_TRUE(
        helper->GetSectionSettings("FilespaceConfig", keys.user.get(), keys.hub.get(), section));
    std::map<std::string, std::string> values;
    for (const auto& setting : section)
    {
        values[setting.name] = setting.ValueToString();
    }
    EXPECT_EQ(section.size(), 10u);
    EXPECT_EQ(values["bucketName"], "first");
    EXPECT_EQ(values["dataLimit"], "1099511627776");
    EXPECT_EQ(values["entriesLimit"], "0");
    EXPECT_EQ(values["storageClass"], "standard");
    EXPECT_EQ(values["locationConstraint"], "0");

    ASSERT_TRUE(helper->DeleteGlobalConfig(
        {"FilespaceConfig.bucketName", "FilespaceConfig.dataLimit", "FilespaceConfig.secretKey"}));
    EXPECT_FALSE(store.Raw(KeyOf("bucketName")));
    EXPECT_FALSE(store.Raw(KeyOf("dataLimit")));
    EXPECT_EQ(store.Raw(KeyOf("fileSystemName")), "fs");
}

TEST_F(LegacySettingsHelperTest, CredentialsAreLegacyEncryptedUnderTheRealCryptos)
{
    Open(KeyStackVersion::V1);
    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    const std::string serverSecret = "hub-side secret";
    ASSERT_TRUE(SetGlobal({Make("FilespaceConfig.secretKey", secret),
                           Make("FilespaceConfig.serverSecretKey", serverSecret),
                           Make("ConfigBootstrap.commonConfigKey", "common key")}));
    for (const auto& line : store.Dump())
    {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find(serverSecret), std::string::npos) << line;
        EXPECT_EQ(line.find("common key"), std::string::npos) << line;
    }
    EXPECT_EQ(Read("FilespaceConfig", "secretKey"), secret);
    EXPECT_EQ(Read("ConfigBootstrap", "commonConfigKey"), "common key");
    // The hub's pair reads a server value back; a client holding the public half reads an empty
    // text, not the stored form.
    EXPECT_EQ(Read("FilespaceConfig", "serverSecretKey", keys.hub.get()), serverSecret);
    EXPECT_EQ(Read("FilespaceConfig", "serverSecretKey", keys.hubPublic.get()), "");

    // Another principal of the filespace reads what this one wrote.
    Config::Setting setting;
    bool found = false;
    ASSERT_TRUE(helper->GetSetting("FilespaceConfig", "secretKey", keys.colleague.get(), nullptr,
                                   setting, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(setting.AsString(), secret);

    // A stored text that does not decrypt is reported naming the setting, and stays stored.
    store.Put(KeyOf("secretKey"), RawText("%%not base64%%"));
    const auto damaged = CatchAs<CryptoException>([&] { Read("FilespaceConfig", "secretKey"); });
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->message,
              "Unable to decrypt the legacy-protected value of FilespaceConfig.secretKey");
    EXPECT_EQ(store.Raw(KeyOf("secretKey")), "%%not base64%%");
}

TEST_F(LegacySettingsHelperTest, RefusedRequestsWriteNothing)
{
    store.Put(KeyOf("bucketName"), RawText("kept"));
    const std::vector<std::string> before = store.Dump();
    const Config::Setting bucket("FilespaceConfig.bucketName", std::string("new"));
    const Config::Setting cache("FileStore.MemCacheSize", std::uint64_t{10});
    for (const KeyStackVersion version :
         {KeyStackVersion::V0, KeyStackVersion::V1, KeyStackVersion::V2, KeyStackVersion::V3})
    {
        SCOPED_TRACE("key stack " + version.ToString());
        Open(version);
        const auto mixed = CatchAs<InvalidArgumentException>([&] { SetGlobal({bucket, cache}); });
        ASSERT_TRUE(mixed);
        EXPECT_EQ(mixed->arguments, std::vector<std::string>{MixedSentence});
        const auto mixedLocal = CatchAs<InvalidArgumentException>([&] {
            helper->SetLocalConfig({cache, bucket});
        });
        ASSERT_TRUE(mixedLocal);
        EXPECT_EQ(mixedLocal->arguments, std::vector<std::string>{MixedSentence});
        const auto local =
            CatchAs<InvalidArgumentException>([&] { helper->SetLocalConfig({bucket}); });
        ASSERT_TRUE(local);
        EXPECT_EQ(local->arguments, std::vector<std::string>{LocalSentence});
        const auto localDelete = CatchAs<InvalidArgumentException>(
            [&] { helper->DeleteLocalConfig({"FilespaceConfig.bucketName"}); });
        ASSERT_TRUE(localDelete);
        EXPECT_EQ(localDelete->arguments, std::vector<std::string>{LocalSentence});
        const auto unknown = CatchAs<InvalidKeyException>(
            [&] { SetGlobal({Config::Setting("FilespaceConfig.nothing", std::string("x"))}); });
        ASSERT_TRUE(unknown);
        EXPECT_EQ(unknown->message, "Invalid key FilespaceConfig.nothing");
        EXPECT_FALSE(helper->SetLocalConfig({cache}));
        EXPECT_TRUE(helper->SetGlobalConfig({}, nullptr, nullptr));
        EXPECT_FALSE(SetGlobal({cache}));
    }
    // A client-side credential without the user's crypto is refused before the numbers' batch.
    Open(KeyStackVersion::V1);
    const auto noCrypto = CatchAs<AssertionFailedException>([&] {
        helper->SetGlobalConfig({Make("FilespaceConfig.dataLimit", "5"),
                                 Make("FilespaceConfig.accessKeyId", "AKIAEXAMPLE")},
                                nullptr, keys.hubPublic.get());
    });
    ASSERT_TRUE(noCrypto);
    EXPECT_EQ(noCrypto->message, "Missing client crypto");
    EXPECT_EQ(store.Dump(), before);
    EXPECT_EQ(store.Commits(), 0);
}

TEST_F(LegacySettingsHelperTest, KeyStacksAboveOneLeaveTheRecordAndZeroOnlyWritesThere)
{
    store.Put(KeyOf("bucketName"), RawText("kept"));
    const std::vector<std::string> before = store.Dump();
    const Config::Setting bucket("FilespaceConfig.bucketName", std::string("new"));
    for (const KeyStackVersion version : {KeyStackVersion::V2, KeyStackVersion::V3})
    {
        SCOPED_TRACE("key stack " + version.ToString());
        Open(version);
        // Not the helper's: the configuration manager stores them the normal way.
        EXPECT_FALSE(SetGlobal({bucket}));
        EXPECT_FALSE(helper->DeleteGlobalConfig({"FilespaceConfig.bucketName", "Cache.mode"}));
        EXPECT_EQ(Read("FilespaceConfig", "bucketName"), "(not handled)");
        Config::SettingList section;
        EXPECT_FALSE(helper->GetSectionSettings("FilespaceConfig", nullptr, nullptr, section));
        EXPECT_TRUE(Parse({Put(KeyOf("bucketName"), RawText("remote"))}).empty());
    }
    // Key stack 0 takes sets and deletes to the record, whose own version refuses them.
    Open(KeyStackVersion::V0);
    const auto set = CatchAs<InvalidArgumentException>([&] { SetGlobal({bucket}); });
    ASSERT_TRUE(set);
    EXPECT_EQ(set->message, "bucketName");
    EXPECT_EQ(set->arguments, std::vector<std::string>{V4Sentence});
    const auto deleted = CatchAs<InvalidArgumentException>(
        [&] { helper->DeleteGlobalConfig({"FilespaceConfig.bucketName"}); });
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->arguments, std::vector<std::string>{V4Sentence});
    EXPECT_EQ(Read("FilespaceConfig", "bucketName"), "(not handled)");
    EXPECT_EQ(store.Dump(), before);
    EXPECT_EQ(store.Commits(), 0);
}

TEST_F(LegacySettingsHelperTest, ChangedRecordsAreParsedAsTheSettingsOfTheLegacySections)
{
    Open(KeyStackVersion::V1);
    const std::string secret = "AKIAIOSFODNN7EXAMPLE";
    const std::string encrypted =
        *crypto->TryEncrypt(builder.GetDefinition("FilespaceConfig.accessKeyId"),
                            TupleElement::FromString(secret), keys.user.get(), nullptr);
    std::uint64_t limit = 1024;
    std::string limitBytes(8, '\0');
    limitBytes[1] = 4;
    const MetaStoreTransaction transaction = {
        // Defined also in a section that sorts first: the legacy section's definition is used.
        Put(KeyOf("bucketName"), RawText("remote-bucket")),
        Put(KeyOf("accessKeyId"), RawText(encrypted)),
        Put(KeyOf("dataLimit"), Tuple::Concat(ConstTuple(), MemRange(limitBytes.data(), 8))),
        // Flags: the stored word through the definition's input conversion; a deleted key is 0.
        Put(KeyOf("locationConstraint"), RawText("true")),
        Delete(KeyOf("virtualAddressing")),
        // A deleted value falls back to its default.
        Delete(KeyOf("storageClass")),
        Put(KeyOf("fileSystemName"), RawText("fs")),
        // No setting: another key space, a name without definition, a name only another section
        // defines, a short key, nothing.
        Put(MakeTuple(std::uint8_t{7}, FilespaceId, std::string("bucketName")), RawText("x")),
        Put(KeyOf("nothing"), RawText("x")),
        Put(KeyOf("MemCacheSize"), RawText("x")),
        Put(MakeTuple(std::uint8_t{1}), RawText("x")),
        nullptr,
    };
    const std::map<std::string, std::vector<std::string>> expected = {
        {"FilespaceConfig",
         {"bucketName=remote-bucket", "accessKeyId=" + secret, "dataLimit=" + std::to_string(limit),
          "locationConstraint=1", "virtualAddressing=0", "storageClass=standard"}},
        {"FilespaceInit", {"fileSystemName=fs"}},
    };
    EXPECT_EQ(Parse(transaction), expected);

    // A stored value the definition refuses is reported.
    EXPECT_ANY_THROW(Parse({Put(KeyOf("locationConstraint"), RawText("maybe"))}));
}

TEST_F(LegacySettingsHelperTest, KeyStackZeroParsesWithTheCodecOfTheFilespaceVersion)
{
    // Made while the filespace version is not known yet, as when the configuration manager
    // starts before the filespace set-up has learnt it.
    Open(KeyStackVersion::V0);
    FilespaceContext& context = CurrentFilespaceContext();
    context.SetFilespaceVersion(FilespaceVersion::V3);
    const auto parsed = Parse({Put(KeyOf("bucketName"), RawText("raw bytes"))});
    context.SetFilespaceVersion(FilespaceVersion::Unknown);
    EXPECT_EQ(parsed, (std::map<std::string, std::vector<std::string>>{
                          {"FilespaceConfig", {"bucketName=raw bytes"}}}));
}

TEST_F(LegacySettingsHelperTest, LogLinesHideTheValuesOfEncryptedDefinitions)
{
    Open(KeyStackVersion::V1);
    const std::map<std::string, std::string> secrets = {
        {"secretKey", "legacy-encrypted secret"},
        {"serverSecretKey", "server secret"},
        {"proxyPassword", "encrypted-class secret"},
    };
    LogCapture capture("FileSystemConfig", LogLevel::Trace);
    Config::SettingList settings = {Make("FilespaceConfig.bucketName", "plain-bucket")};
    for (const auto& [name, value] : secrets)
    {
        settings.push_back(Make("FilespaceConfig." + name, value));
    }
    ASSERT_TRUE(SetGlobal(settings));
    for (const auto& [name, value] : secrets)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            capture.Count(LogLevel::Debug, "Storing parameter in fs config key-value store: '" +
                                               KeyOf(name).ToString() + "' == '***'"),
            1u);
        Read("FilespaceConfig", name);
    }
    Read("FilespaceConfig", "bucketName");
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Storing parameter in fs config key-value store: '" +
                                                 KeyOf("bucketName").ToString() +
                                                 "' == 'plain-bucket'"),
              1u);
    EXPECT_EQ(capture.Count(LogLevel::Trace, "Retrieved value: '***'"), secrets.size());
    EXPECT_EQ(capture.Count(LogLevel::Trace, "Retrieved value: 'plain-bucket'"), 1u);
    for (const auto& line : capture.GetRecords())
    {
        for (const auto& [name, value] : secrets)
        {
            EXPECT_EQ(line.text.find(value), std::string::npos) << line.text;
        }
    }
}

// The configuration manager of a filespace below V4 keeps the legacy sections in the legacy record
// of its metadata store, reached from its own fiber.
class LegacyRecordConfigManagerTest : public ConfigManagerFixture
{
protected:
    void SetUp() override
    {
        Options options;
        options.keyStackVersion = KeyStackVersion::V1;
        options.userCrypto = LegacyTestKeysFor(FilespaceVersion::V3).user;
        options.serverCrypto = LegacyTestKeysFor(FilespaceVersion::V3).hubPublic;
        StartManager(options);
        const auto editable = [](const std::string& name, TupleElement defaultValue) {
            return Config::MakeSettingEntry(
                {"FilespaceConfig", name},
                Config::SettingProperties(defaultValue, Definition::Immediate, Definition::Yes,
                                          Definition::Basic, Definition::None, Definition::Global,
                                          "", "", {}, {}, {}));
        };
        Call(&ConfigManagerBase::AddDefinitions,
             Config::SettingDefinitionList{
                 editable("bucketName", TupleElement::FromString("")),
                 editable("secretKey", TupleElement::FromString("")),
                 editable("dataLimit", TupleElement::FromUInt64(0)),
             });
    }

    Tuple LegacyKey(const std::string& name) const
    {
        return FileSystemConfig::MakeKey(
            boost::uuids::string_generator()("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), name);
    }

    const TupleMap::mapped_type* Stored(const std::string& name) const
    {
        const auto found = metaStore->records.find(LegacyKey(name));
        return found == metaStore->records.end() ? nullptr : &found->second;
    }
};

TEST_F(LegacyRecordConfigManagerTest, GlobalSettingsLandInTheLegacyRecordAndReadBack)
{
    const std::string secret = "wJalrXUtnFEMI/K7MDENG";
    Call(&ConfigManagerBase::SetGlobalConfig,
         Config::SettingList{Config::Setting("FilespaceConfig.bucketName", std::string("b-1")),
                             Config::Setting("FilespaceConfig.secretKey", secret),
                             Config::Setting("FilespaceConfig.dataLimit", std::uint64_t{4096})},
         ConfigManagerBase::CallerKind::User);
    ASSERT_NE(Stored("bucketName"), nullptr);
    EXPECT_EQ(Bytes(*Stored("bucketName")), "b-1");
    ASSERT_NE(Stored("secretKey"), nullptr);
    EXPECT_EQ(Bytes(*Stored("secretKey")).find(secret), std::string::npos);
    ASSERT_NE(Stored("dataLimit"), nullptr);
    for (const auto& line : Dump(metaStore->records))
    {
        EXPECT_EQ(line.find("FilespaceConfig"), std::string::npos) << line;
    }
    EXPECT_EQ(Effective("FilespaceConfig", "bucketName"), "b-1");
    EXPECT_EQ(Effective("FilespaceConfig", "secretKey"), secret);
    EXPECT_EQ(Effective("FilespaceConfig", "dataLimit"), "4096");

    Call(&ConfigManagerBase::DeleteGlobalConfig,
         std::vector<std::string>{"FilespaceConfig.bucketName"},
         ConfigManagerBase::CallerKind::User);
    EXPECT_EQ(Stored("bucketName"), nullptr);
    EXPECT_EQ(Effective("FilespaceConfig", "bucketName"), "");
    EXPECT_NE(Stored("secretKey"), nullptr);
}

} // namespace LegacySettings

} // namespace ConfigManagerTest
