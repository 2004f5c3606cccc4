#include "ConfigManager/LegacyCryptoHelper.h"

#include "Common/LogCapture.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManagerFixture.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "LegacyTestKeys.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ConfigManagerTest {

namespace LegacyCrypto {

using Definition = Config::SettingDefinition;
using Kind = Config::LegacyCryptoHelper::LegacyEncryption;

Definition TextDefinition(const std::string& section, const std::string& name)
{
    return Config::MakeSettingEntry({section, name},
                                    Config::SettingProperties(TupleElement::FromString(""), 0, 1, 0,
                                                              Definition::None, Definition::Global,
                                                              "", "", {}, {}, {}));
}

using Keys = LegacyTestKeys;

const Keys& TheKeys()
{
    return LegacyTestKeysFor(FilespaceVersion::V6);
}

struct ProtectedCase
{
    const char* section;
    const char* name;
    Kind kind;
};

const std::vector<ProtectedCase> ProtectedSettings = {
    {"ConfigBootstrap", "commonConfigKey", Kind::Client},
    {"ConfigBootstrap", "serverCommonConfigKey", Kind::Server},
    {"FilespaceConfig", "accessKeyId", Kind::Client},
    {"FilespaceConfig", "secretKey", Kind::Client},
    {"FilespaceConfig", "serverAccessKeyId", Kind::Server},
    {"FilespaceConfig", "serverSecretKey", Kind::Server},
};

TEST(LegacyCryptoHelperTest, ProtectedSettingsRoundTripUpToKeyStackTwoAndStayPlainAfter)
{
    const Keys& keys = TheKeys();
    const std::string plain = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    const TupleElement value = TupleElement::FromString(plain);
    for (const KeyStackVersion version : {KeyStackVersion::V1, KeyStackVersion::V2})
    {
        const Config::LegacyCryptoHelper helper(version);
        for (const auto& entry : ProtectedSettings)
        {
            SCOPED_TRACE(std::string(entry.section) + "." + entry.name + " on key stack " +
                         version.ToString());
            const Definition definition = TextDefinition(entry.section, entry.name);
            // A client encrypts with the hub's public key only; the hub reads it back.
            const std::optional<std::string> stored =
                helper.TryEncrypt(definition, value, keys.user.get(), keys.hubPublic.get());
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->find(plain), std::string::npos);
            const TupleElement storedElement = TupleElement::FromString(*stored);
            const auto reader = entry.kind == Kind::Client ? keys.hubPublic : keys.hub;
            EXPECT_EQ(helper.TryDecrypt(definition, storedElement, keys.user.get(), reader.get()),
                      plain);
            // Each encryption is fresh: the same text never gives the same stored form twice.
            EXPECT_NE(helper.TryEncrypt(definition, value, keys.user.get(), keys.hubPublic.get()),
                      stored);
        }
    }
    // An empty value is protected too and reads back empty.
    const Config::LegacyCryptoHelper old(KeyStackVersion::V2);
    const Definition secretKey = TextDefinition("FilespaceConfig", "secretKey");
    const auto emptyStored =
        old.TryEncrypt(secretKey, TupleElement::FromString(""), keys.user.get(), nullptr);
    ASSERT_TRUE(emptyStored);
    EXPECT_FALSE(emptyStored->empty());
    EXPECT_EQ(
        old.TryDecrypt(secretKey, TupleElement::FromString(*emptyStored), keys.user.get(), nullptr),
        std::string());

    // From key-stack version 3 on, and for every other setting, the caller stores plain.
    const Config::LegacyCryptoHelper current(KeyStackVersion::V3);
    for (const auto& entry : ProtectedSettings)
    {
        const Definition definition = TextDefinition(entry.section, entry.name);
        EXPECT_FALSE(current.TryEncrypt(definition, value, keys.user.get(), keys.hub.get()));
        EXPECT_FALSE(current.TryDecrypt(definition, value, keys.user.get(), keys.hub.get()));
    }
    const Definition bucket = TextDefinition("FilespaceConfig", "bucketName");
    EXPECT_FALSE(old.TryEncrypt(bucket, value, keys.user.get(), keys.hub.get()));
    EXPECT_FALSE(old.TryDecrypt(bucket, value, keys.user.get(), keys.hub.get()));
}

TEST(LegacyCryptoHelperTest, EachKindNeedsItsOwnCrypto)
{
    const Keys& keys = TheKeys();
    const Config::LegacyCryptoHelper helper(KeyStackVersion::V2);
    const TupleElement value = TupleElement::FromString("v");
    const Definition client = TextDefinition("FilespaceConfig", "accessKeyId");
    const Definition server = TextDefinition("FilespaceConfig", "serverAccessKeyId");
    // The other kind's crypto is no substitute.
    const auto noClient = CatchAs<AssertionFailedException>(
        [&] { helper.TryEncrypt(client, value, nullptr, keys.hub.get()); });
    ASSERT_TRUE(noClient);
    EXPECT_EQ(noClient->message, "Missing client crypto");
    const auto noServer = CatchAs<AssertionFailedException>(
        [&] { helper.TryEncrypt(server, value, keys.user.get(), nullptr); });
    ASSERT_TRUE(noServer);
    EXPECT_EQ(noServer->message, "Missing server crypto");

    const std::string fromClient = *helper.TryEncrypt(server, value, nullptr, keys.hubPublic.get());
    const TupleElement stored = TupleElement::FromString(fromClient);
    // A client holds only the hub's public key: the value reads as an empty text, not as absent
    // (which would make the caller take the stored form for the value).
    EXPECT_EQ(helper.TryDecrypt(server, stored, keys.user.get(), keys.hubPublic.get()),
              std::string());
    EXPECT_EQ(helper.TryDecrypt(server, stored, keys.user.get(), nullptr), std::string());
    const std::string fromUser = *helper.TryEncrypt(client, value, keys.user.get(), nullptr);
    EXPECT_EQ(
        helper.TryDecrypt(client, TupleElement::FromString(fromUser), nullptr, keys.hub.get()),
        std::string());
}

TEST(LegacyCryptoHelperTest, ClientValuesAreSharedByTheFilespaceAndServerValuesByTheHubKey)
{
    const Keys& keys = TheKeys();
    const Config::LegacyCryptoHelper helper(KeyStackVersion::V2);
    const std::string plain = "AKIAIOSFODNN7EXAMPLE";
    const TupleElement value = TupleElement::FromString(plain);
    const Definition client = TextDefinition("ConfigBootstrap", "commonConfigKey");
    const Definition server = TextDefinition("ConfigBootstrap", "serverCommonConfigKey");

    // Elements point into the text they were made from: it is kept.
    const std::string userText = *helper.TryEncrypt(client, value, keys.user.get(), nullptr);
    const TupleElement byUser = TupleElement::FromString(userText);
    // Another principal of the filespace holds the same configuration key.
    EXPECT_EQ(helper.TryDecrypt(client, byUser, keys.colleague.get(), nullptr), plain);
    // The stored layout carries no tag, so another filespace's key cannot be told apart from a
    // wrong value; it never yields the text.
    EXPECT_NE(helper.TryDecrypt(client, byUser, keys.stranger.get(), nullptr), plain);

    const std::string hubText = *helper.TryEncrypt(server, value, nullptr, keys.hubPublic.get());
    const TupleElement forHub = TupleElement::FromString(hubText);
    const auto otherHub = CatchAs<CryptoException>(
        [&] { helper.TryDecrypt(server, forHub, nullptr, keys.otherHub.get()); });
    ASSERT_TRUE(otherHub);
    EXPECT_EQ(
        otherHub->message,
        "Unable to decrypt the legacy-protected value of ConfigBootstrap.serverCommonConfigKey");
}

TEST(LegacyCryptoHelperTest, DamagedStoredTextsAreRefusedNamingTheSetting)
{
    const Keys& keys = TheKeys();
    const Config::LegacyCryptoHelper helper(KeyStackVersion::V2);
    const Definition client = TextDefinition("FilespaceConfig", "secretKey");
    const Definition server = TextDefinition("FilespaceConfig", "serverSecretKey");
    const std::string forHub =
        *helper.TryEncrypt(server, TupleElement::FromString("v"), nullptr, keys.hubPublic.get());
    std::string changedBlock = forHub;
    changedBlock[10] = changedBlock[10] == 'A' ? 'B' : 'A';
    struct Case
    {
        const char* what;
        const Definition& definition;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"client: not Base64", client, "%%not base64%%"},
        {"client: shorter than an IV", client, "AAAA"},
        {"client: a plain value stored by mistake", client, "AKIAIOSFODNN7EXAMPLE!"},
        {"server: not Base64", server, "%%not base64%%"},
        {"server: a cut block", server, forHub.substr(0, 100)},
        {"server: a changed block", server, changedBlock},
        {"server: two blocks", server, forHub + forHub},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        const TupleElement stored = TupleElement::FromString(entry.stored);
        const auto error = CatchAs<CryptoException>(
            [&] { helper.TryDecrypt(entry.definition, stored, keys.user.get(), keys.hub.get()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "Unable to decrypt the legacy-protected value of " +
                                      entry.definition.section + "." + entry.definition.name);
    }
}

// The configuration manager of a version 6 filespace keeps its protected settings in the global
// scope in their legacy form.
class LegacyCryptoConfigManagerTest : public ConfigManagerFixture
{
protected:
    void SetUp() override
    {
        Options options;
        options.keyStackVersion = KeyStackVersion::V2;
        options.userCrypto = TheKeys().user;
        options.serverCrypto = TheKeys().hubPublic;
        StartManager(options);
        Call(&ConfigManagerBase::AddDefinitions,
             Config::SettingDefinitionList{TextDefinition("FilespaceConfig", "accessKeyId"),
                                           TextDefinition("FilespaceConfig", "serverSecretKey")});
    }

    void SetGlobal(const Config::SettingList& settings)
    {
        Call(&ConfigManagerBase::SetGlobalConfig, settings, ConfigManagerBase::CallerKind::User);
    }

    const TupleMap::mapped_type* Stored(const std::string& name) const
    {
        const auto found = metaStore->records.find(GlobalKey("FilespaceConfig", name));
        return found == metaStore->records.end() ? nullptr : &found->second;
    }
};

TEST_F(LegacyCryptoConfigManagerTest, AccessKeyIdIsStoredEncryptedAndReadsBackPlain)
{
    const std::string plain = "AKIAIOSFODNN7EXAMPLE";
    SetGlobal({Config::Setting("FilespaceConfig.accessKeyId", plain)});
    const auto* stored = Stored("accessKeyId");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Bytes(*stored).find(plain), std::string::npos);
    EXPECT_EQ(Effective("FilespaceConfig", "accessKeyId"), plain);
}

TEST_F(LegacyCryptoConfigManagerTest, ADamagedStoredValueIsReportedAndKeptAsItIs)
{
    const Tuple damaged = MakeTuple(std::string("%%not base64%%"));
    metaStore->records.insert_or_assign(GlobalKey("FilespaceConfig", "accessKeyId"), damaged);
    LogCapture capture;
    EXPECT_EQ(Effective("FilespaceConfig", "accessKeyId"), "");
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error,
        "Unable to decrypt the legacy-protected value of FilespaceConfig.accessKeyId"));
    const auto* stored = Stored("accessKeyId");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Bytes(*stored), Bytes(damaged));
}

TEST_F(LegacyCryptoConfigManagerTest, AServerValueTooLongForOneBlockIsRefusedAndNothingIsStored)
{
    SetGlobal({Config::Setting("FilespaceConfig.serverSecretKey", std::string("old"))});
    ASSERT_NE(Stored("serverSecretKey"), nullptr);
    const std::string before = Bytes(*Stored("serverSecretKey"));
    const auto refused = CatchAs<CryptoException>([this] {
        SetGlobal({Config::Setting("FilespaceConfig.accessKeyId", std::string("AKIAEXAMPLE")),
                   Config::Setting("FilespaceConfig.serverSecretKey", std::string(300, 'k'))});
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message,
              "Unable to encrypt the legacy-protected value of FilespaceConfig.serverSecretKey");
    EXPECT_EQ(Stored("accessKeyId"), nullptr);
    ASSERT_NE(Stored("serverSecretKey"), nullptr);
    EXPECT_EQ(Bytes(*Stored("serverSecretKey")), before);
}

} // namespace LegacyCrypto

} // namespace ConfigManagerTest
