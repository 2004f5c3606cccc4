#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/FileSystemConfig.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "ConfigManager/LegacyCryptoHelper.h"
#include "ConfigManager/LegacySettingsHelper.h"
#include "ConfigManagerFixture.h"
#include "ThrownError.h"

#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ConfigManagerTest {

namespace {

using Definition = Config::SettingDefinition;

Definition TextDefinition(const std::string& section, const std::string& name)
{
    return Config::MakeSettingEntry(
        {section, name}, Config::SettingProperties(TupleElement::FromString(""), 0, 1, 0,
                                                   Definition::None, 3, "", "", {}, {}, {}));
}

TEST(KeyRangeQueriesTest, APrefixQueryHoldsThePrefixAndItsExtensionsOnly)
{
    const Tuple prefix = MakeTuple(uint8_t{7}, std::string("abc"));
    const KeyRangeQuery query = MakePrefixRangeQuery(prefix);
    const auto filter = MakeNotificationFilter(query.range);
    const std::vector<std::pair<Tuple, bool>> cases = {
        {prefix, true},
        {MakeTuple(uint8_t{7}, std::string("abc"), uint32_t{1}), true},
        {MakeTuple(uint8_t{7}, std::string("abcd")), false},
        {MakeTuple(uint8_t{7}, std::string("ab")), false},
        {MakeTuple(uint8_t{7}), false},
        {MakeTuple(uint8_t{8}, std::string("abc")), false},
    };
    for (const auto& [key, inside] : cases)
    {
        EXPECT_EQ(filter(key), inside) << key.ToString();
    }
    EXPECT_EQ(query.maxKeys, KeyRangeQuery::Unlimited);
}

TEST(LegacyHelpersTest, OnlyOldKeyStacksProtectOrKeepLegacySettings)
{
    const Definition secretKey = TextDefinition("FilespaceConfig", "secretKey");
    const Definition serverKey = TextDefinition("ConfigBootstrap", "serverCommonConfigKey");
    const Definition bucket = TextDefinition("FilespaceConfig", "bucketName");
    const Config::LegacyCryptoHelper old(KeyStackVersion::V2);
    const Config::LegacyCryptoHelper current(KeyStackVersion::V3);
    EXPECT_EQ(old.GetLegacyEncryption(secretKey),
              Config::LegacyCryptoHelper::LegacyEncryption::Client);
    EXPECT_EQ(old.GetLegacyEncryption(serverKey),
              Config::LegacyCryptoHelper::LegacyEncryption::Server);
    EXPECT_FALSE(old.IsLegacyEncrypted(bucket));
    EXPECT_FALSE(current.IsLegacyEncrypted(secretKey));

    const TupleElement value = TupleElement::FromString("v");
    EXPECT_FALSE(current.TryEncrypt(secretKey, value, nullptr, nullptr));
    EXPECT_FALSE(old.TryEncrypt(bucket, value, nullptr, nullptr));
    const auto client = CatchAs<AssertionFailedException>(
        [&] { old.TryEncrypt(secretKey, value, nullptr, nullptr); });
    ASSERT_TRUE(client);
    EXPECT_EQ(client->message, "Missing client crypto");
    const auto server = CatchAs<AssertionFailedException>(
        [&] { old.TryEncrypt(serverKey, value, nullptr, nullptr); });
    ASSERT_TRUE(server);
    EXPECT_EQ(server->message, "Missing server crypto");
    // Without the crypto to undo it, a protected value reads as an empty text.
    EXPECT_EQ(old.TryDecrypt(secretKey, value, nullptr, nullptr), std::string());
    EXPECT_FALSE(old.TryDecrypt(secretKey, TupleElement::FromString(""), nullptr, nullptr));

    EXPECT_TRUE(
        Config::LegacySettingsHelper::GetFsConfigRange(KeyStackVersion::V2).begin.IsEmpty());
    const TupleRange legacy = Config::LegacySettingsHelper::GetFsConfigRange(KeyStackVersion::V1);
    const auto inLegacy = MakeNotificationFilter(legacy);
    EXPECT_TRUE(inLegacy(MakeTuple(uint8_t{1}, std::string("any"))));
    EXPECT_FALSE(inLegacy(MakeTuple(uint8_t{7}, std::string("any"))));
}

TEST(LegacyHelpersTest, LegacySectionNamesMustBeDefined)
{
    Config::ConfigSettingsBuilder builder;
    builder.AddDefinitions({TextDefinition("FilespaceConfig", "bucketName")});
    Config::LegacySettingsHelper helper(nullptr, nullptr, &builder, KeyStackVersion::V3);
    EXPECT_TRUE(helper.IsFsConfigSetting("FilespaceConfig", "bucketName"));
    EXPECT_FALSE(helper.IsFsConfigSetting("Cache", "size"));
    const auto unknown =
        CatchAs<InvalidKeyException>([&] { helper.IsFsConfigSetting("FilespaceInit", "nothing"); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->message, "Invalid key FilespaceInit.nothing");
    EXPECT_THROW(helper.CheckFsConfigSettings({}), InvalidArgumentException);
    // From key-stack version 2 on they are not the helper's, even when mixed.
    EXPECT_FALSE(helper.DeleteGlobalConfig({"FilespaceConfig.bucketName", "Cache.size"}));
    EXPECT_TRUE(helper.DeleteGlobalConfig({}));
    EXPECT_TRUE(helper.SetLocalConfig({}));
}

TEST(FileSystemConfigTest, ConfigKeysNameTheFilespace)
{
    boost::uuids::uuid id{};
    id.data[0] = 0xAB;
    const Tuple key = FileSystemConfig::MakeKey(id, "commonConfigKey");
    ASSERT_EQ(key.Count(), 3u);
    EXPECT_EQ(key.Get(0).GetType(), TupleElementType::UInt8);
    EXPECT_EQ(key.Get(0).GetWord(), 1u);
    EXPECT_EQ(key.Get(1).AsUuid(), id);
    EXPECT_EQ(key.Get(2).TextAsString(), "commonConfigKey");
    EXPECT_EQ(FileSystemConfig::MakeKey(id, "").Get(2).TextAsString(), "");
}

class ConfigManagerLogTextTest : public ConfigManagerFixture
{};

TEST_F(ConfigManagerLogTextTest, LegacyProtectedValuesAreHiddenToo)
{
    Options options;
    options.keyStackVersion = KeyStackVersion::V2;
    StartManager(options);
    Call(&ConfigManagerBase::AddDefinitions,
         Config::SettingDefinitionList{TextDefinition("FilespaceConfig", "secretKey")});
    std::string text;
    RunInManager([this, &text] {
        text = manager->FormatSettingList(
            {Config::Setting("FilespaceConfig.secretKey", std::string("s3cret")),
             Config::Setting("Cache.mode", std::string("fast")),
             Config::Setting("Nowhere.thing", std::string("unknown"))});
    });
    EXPECT_EQ(text, "[FilespaceConfig.secretKey: <encrypted>, Cache.mode: fast, Nowhere.thing: "
                    "<encrypted>]");
    RunInManager([this, &text] { text = manager->FormatSettingList({}); });
    EXPECT_EQ(text, "[]");
}

} // namespace

} // namespace ConfigManagerTest
