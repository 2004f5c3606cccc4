/*
 * Checks which principal names and providers are accepted, how two providers compare, and how a
 * principal's key material and login info are built, all through one helper class. The name and
 * provider checks run on bare helpers made with or without single sign-on support. The key tests
 * share one RSA key pair and prove each encrypted field by opening it again with the secret meant
 * for it. The helper takes the filespace version from the surrounding scope rather than as an
 * argument, so a test that depends on it sets a ScopedFilespaceVersion before the call.
 */
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalManagerHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ThrownMessage.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PrincipalManagerHelperTestLocal {
namespace {

using namespace Auth::V6;
using Auth::PrincipalKey;

const auto records = std::make_shared<const PrincipalKeyValueHelper>();

// The second argument alone switches single sign-on support: with it "sso" is an allowed provider,
// and with null the same provider is refused and missing from the list in the message.
PrincipalManagerHelper WithSso()
{
    return PrincipalManagerHelper(records, records);
}

PrincipalManagerHelper WithoutSso()
{
    return PrincipalManagerHelper(records, nullptr);
}

// Counts copies of the text, not bytes: 1024 copies of the four-byte emoji give 4096 bytes.
std::string Repeat(const std::string& text, std::size_t times)
{
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i)
    {
        repeated += text;
    }
    return repeated;
}

TEST(PrincipalManagerHelperTest, NewPrincipalRulesAndTheirMessages)
{
    // Reserved and Invalid are told apart by exception type: a reserved name raises UserException,
    // a broken key rule InvalidArgumentException.
    enum class Outcome
    {
        Passes,
        Reserved,
        Invalid,
    };
    struct Case
    {
        std::string what;
        PrincipalKey key;
        bool sso;
        Outcome outcome;
        // Compared as a whole, so a changed word or order of checks shows up. Not read when the
        // case passes.
        std::string message;
    };
    // The label follows the principal type in the key: type 0 is reported as "Username", type 1 as
    // "Group name".
    const std::string user = "Username '";
    const std::string tooLong = "' is too long. Maximum allowed length: ";
    const std::string badCharacters =
        "' contains invalid characters. Allowed characters: a-z, A-Z, 0-9, #-_.@";
    const std::string name128 = Repeat("a", 128);
    const std::string emoji = "\xF0\x9F\x98\x80"; // one code point, four bytes
    // The default provider, given as "" or "zelto" in any case, limits names to 128 and to the
    // listed characters; the external providers allow 1024 and other letters too. The external
    // limit counts code points: 1024 emoji pass with 4096 bytes, 1025 fail. Name and provider
    // checks ignore case, yet messages repeat the text as it was given.
    const std::vector<Case> cases = {
        {"reserved, name kept as given",
         {"ADMINISTRATORS", "", 0},
         true,
         Outcome::Reserved,
         "Principal ADMINISTRATORS is reserved."},
        {"reserved group",
         {"Admins", "", 1},
         true,
         Outcome::Reserved,
         "Principal Admins is reserved."},
        {"reserved only for the default provider: zelto",
         {"admin", "zelto", 0},
         true,
         Outcome::Passes,
         ""},
        {"okta", {"admin", "okta", 0}, true, Outcome::Passes, ""},
        {"sso", {"admin", "sso", 0}, true, Outcome::Passes, ""},
        {"provider in capitals", {"bob", "OKTA", 0}, false, Outcome::Passes, ""},
        {"unknown provider: the list begins with a comma",
         {"bob", "google", 0},
         true,
         Outcome::Invalid,
         "Invalid provider for user 'Username': 'google'. Allowed providers: "
         ",zelto,azure,okta,sso"},
        {"sso without support",
         {"bob", "Sso", 1},
         false,
         Outcome::Invalid,
         "Invalid provider for group 'Group name': 'Sso'. Allowed providers: ,zelto,azure,okta"},
        {"128 bytes", {name128, "", 0}, true, Outcome::Passes, ""},
        {"129 bytes",
         {name128 + "b", "ZELTO", 0},
         true,
         Outcome::Invalid,
         user + name128 + "b" + tooLong + "128"},
        {"too long is told before the characters",
         {name128 + " ", "", 0},
         true,
         Outcome::Invalid,
         user + name128 + " " + tooLong + "128"},
        {"a blank",
         {"bob smith", "", 0},
         true,
         Outcome::Invalid,
         user + "bob smith" + badCharacters},
        {"every extra character", {"a#b-c_d.e@f", "", 0}, true, Outcome::Passes, ""},
        {"non-ASCII letter, default rule",
         {"j\xC3\xB6rg", "", 1},
         true,
         Outcome::Invalid,
         "Group name 'j\xC3\xB6rg" + badCharacters},
        {"non-ASCII letter, external rule", {"j\xC3\xB6rg", "azure", 1}, true, Outcome::Passes, ""},
        {"1024 four-byte code points", {Repeat(emoji, 1024), "okta", 0}, true, Outcome::Passes, ""},
        {"1025 four-byte code points",
         {Repeat(emoji, 1025), "okta", 0},
         true,
         Outcome::Invalid,
         user + Repeat(emoji, 1025) + tooLong + "1024"},
        {"empty name, default rule", {"", "", 0}, true, Outcome::Passes, ""},
        {"empty name, external rule", {"", "sso", 0}, true, Outcome::Passes, ""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const PrincipalManagerHelper helper = test.sso ? WithSso() : WithoutSso();
        // Wrapped in a lambda so that the call runs inside the expectation of the chosen outcome,
        // where its exception is caught.
        const auto validate = [&] { helper.ValidateNewPrincipal(test.key); };
        switch (test.outcome)
        {
        case Outcome::Passes:
            EXPECT_NO_THROW(validate());
            break;
        case Outcome::Reserved:
            EXPECT_EQ(ThrownMessage<UserException>(validate), test.message);
            break;
        case Outcome::Invalid:
            EXPECT_EQ(ThrownMessage<InvalidArgumentException>(validate), test.message);
            break;
        }
    }
}

TEST(PrincipalManagerHelperTest, RenameRulesLeaveTheReservedCheckOut)
{
    // A rename runs the reserved check and the key rules apart; the key rules alone pass "Admin".
    const PrincipalManagerHelper helper = WithSso();
    EXPECT_NO_THROW(helper.ValidatePrincipalKey({"Admin", "", 0}));
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  helper.CheckPrincipalNotReserved({"Admin", "", 0});
              }),
              "Principal Admin is reserved.");
}

// IsSameProvider treats "" and "zelto" as one provider, while PrincipalMatches keeps them apart.
// Code that swaps one for the other changes which principals are found. Both ignore case.
TEST(PrincipalManagerHelperTest, ProviderComparisonsDifferOnTheDefaultProvider)
{
    const PrincipalManagerHelper helper = WithSso();
    // The names and types differ on purpose: only the provider counts here.
    EXPECT_TRUE(helper.IsSameProvider({"a", "", 0}, {"b", "ZELTO", 1}));
    EXPECT_TRUE(helper.IsSameProvider({"a", "Okta", 0}, {"b", "oKTA", 1}));
    EXPECT_FALSE(helper.IsSameProvider({"a", "", 0}, {"b", "okta", 1}));

    const Tuple emptyProvider =
        records->MakePrincipalRecordValue("Alice", PrincipalCryptoData(), Tuple(), 0, "");
    const Tuple zeltoProvider =
        records->MakePrincipalRecordValue("Alice", PrincipalCryptoData(), Tuple(), 0, "zelto");
    EXPECT_FALSE(helper.PrincipalMatches(emptyProvider, "alice", "zelto", 0));
    EXPECT_FALSE(helper.PrincipalMatches(zeltoProvider, "alice", "", 0));
    EXPECT_TRUE(helper.PrincipalMatches(zeltoProvider, "ALICE", "Zelto", 0));
    // An absent name or provider matches whatever the record holds, and type 255 accepts this type
    // 0 record, which type 1 below rejects.
    EXPECT_TRUE(helper.PrincipalMatches(zeltoProvider, std::nullopt, std::nullopt, 255));
    EXPECT_FALSE(helper.PrincipalMatches(zeltoProvider, std::nullopt, std::nullopt, 1));
}

// One key pair for the key-material tests: generating one takes a while.
class PrincipalKeyMaterialTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The pair is held by a raw pointer after
    // release(), so TearDownTestSuite has to delete it.
    static void SetUpTestSuite()
    {
        principal =
            UserCryptoConfig::WithNewUserKey(SecureString("config key"), FilespaceVersion::V6)
                .release();
    }
    static void TearDownTestSuite()
    {
        // Clearing the pointer after the delete keeps it from dangling if the suite is set up
        // again, as in a repeated run.
        delete principal;
        principal = nullptr;
    }

    // The escrow is the private key under AES with the master key. The IV stored beside it is
    // needed as well, so the two fields must be kept together.
    static std::string OpenEscrow(const PrincipalCryptoData& data, const SecureString& masterKey)
    {
        return AESCrypto().DecryptBlob(data.escrowCipherText.GetMemRange(),
                                       AESCryptoKey{masterKey, data.escrowIv});
    }

    // Shared by the tests of this suite, so a test must only read it. Null outside the time
    // between set-up and tear-down.
    static inline UserCryptoConfig* principal = nullptr;
    const PrincipalManagerHelper helper = WithSso();
    const AESCrypto aes;
    const SecureString masterKey = AESCrypto().GenerateKey();
};

// The private key is stored twice, once under the password and once under the master key, and both
// copies must open to the same key. The config key and the admin field are encrypted for the
// user's own key pair instead.
TEST_F(PrincipalKeyMaterialTest, UserKeyMaterialOpensWithEachSecret)
{
    UserParams params;
    params.credentials = {{"alice", "", 0}, SecureString("pass word")};
    params.configKey = SecureString("the config key");

    struct Case
    {
        std::string what;
        FilespaceVersion version;
        std::optional<SecureString> ownMasterKey;
        // The admin field decrypted; nullopt: the field is empty.
        std::optional<std::string> adminField;
    };
    // In versions 3 and 4 the admin field is ciphertext even for a user without a master key, so
    // it must still decrypt. Version 6 leaves it out for such a user and fills it only for an
    // administrator, whose field opens to the master key.
    const std::vector<Case> cases = {
        {"version 4 without master key", FilespaceVersion::V4, std::nullopt, std::string()},
        {"version 3 without master key", FilespaceVersion::V3, std::nullopt, std::string()},
        {"version 6 without master key", FilespaceVersion::V6, std::nullopt, std::nullopt},
        {"version 6 administrator", FilespaceVersion::V6, masterKey,
         std::string(masterKey.data(), masterKey.size())},
    };
    const RSACryptoHelper& keyPair = principal->GetUserKey();
    const auto [publicKey, privateKey] = keyPair.ExportKeys();
    std::string previousIv;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        // Must stand before MakeUserCryptoData, which gets no version argument. It lasts for one
        // round of the loop.
        const ScopedFilespaceVersion version(test.version);
        // Set in each round because params is reused; nullopt clears the key of an earlier row.
        // This key goes into the admin field, while the masterKey passed below encrypts the
        // escrow.
        params.masterKey = test.ownMasterKey;
        const PrincipalCryptoData data =
            helper.MakeUserCryptoData(masterKey, params, *principal, aes);

        EXPECT_EQ(data.publicKey, publicKey);
        const auto opened = MakeRsaCryptoHelperFromKeys(
            data.passwordPrivateKey, SecureString("pass word"), FilespaceVersion::V6);
        EXPECT_EQ(opened->ExportKeys().second, privateKey);
        EXPECT_THROW(MakeRsaCryptoHelperFromKeys(data.passwordPrivateKey, SecureString("wrong"),
                                                 FilespaceVersion::V6),
                     WrongCredentialsException);
        EXPECT_EQ(OpenEscrow(data, masterKey), privateKey);
        EXPECT_EQ(data.escrowIv.size(), EncryptedData::IvSize);
        // Each call needs a fresh IV: the same private key goes under the same master key in every
        // round, and a repeated IV would repeat the ciphertext. The first round compares with an
        // empty string and so proves nothing yet.
        EXPECT_NE(data.escrowIv, previousIv);
        previousIv = data.escrowIv;
        EXPECT_EQ(keyPair.Decrypt(data.configKey), "the config key");
        if (test.adminField)
        {
            EXPECT_EQ(keyPair.Decrypt(data.adminField), *test.adminField);
        }
        else
        {
            EXPECT_TRUE(data.adminField.empty());
        }
        EXPECT_TRUE(data.ssoPrivateKey.IsEmpty());
    }
}

// A group has no password, so the escrow is the only copy of its private key in this data: without
// the master key it can't be recovered from here.
TEST_F(PrincipalKeyMaterialTest, GroupHasOnlyThePublicKeyAndTheEscrow)
{
    const PrincipalCryptoData data = helper.MakeGroupCryptoData(masterKey, *principal, aes);
    const auto [publicKey, privateKey] = principal->GetUserKey().ExportKeys();
    EXPECT_EQ(data.publicKey, publicKey);
    EXPECT_EQ(OpenEscrow(data, masterKey), privateKey);
    EXPECT_TRUE(data.passwordPrivateKey.empty());
    EXPECT_TRUE(data.configKey.empty());
    EXPECT_TRUE(data.adminField.empty());
    EXPECT_TRUE(data.ssoPrivateKey.IsEmpty());
}

// The match on "sso" is case-sensitive, unlike the provider comparisons above: "SSO" and "Sso"
// count as encrypted.
TEST_F(PrincipalKeyMaterialTest, LoginInfoIsPlainOnlyForExactlySso)
{
    // secondText stays unset, so that the round trip below also shows an absent field coming back
    // absent.
    PrincipalLoginInfo info;
    info.firstText = SecureString("first");
    info.passwordChangeRequired = true;
    Tuple plain;
    records->EncodeLoginInfo(info, plain);

    EXPECT_FALSE(helper.IsLoginInfoEncrypted("sso"));
    // No key pair needed for the plain form.
    EXPECT_EQ(helper.MakeLoginInfoTuple(nullptr, info, "sso").ToString(), plain.ToString());

    for (const std::string provider : {"SSO", "Sso", "", "okta"})
    {
        SCOPED_TRACE(provider);
        EXPECT_TRUE(helper.IsLoginInfoEncrypted(provider));
        const Tuple encrypted = helper.MakeLoginInfoTuple(principal, info, provider);
        EXPECT_NE(encrypted.ToString(), plain.ToString());
        const Tuple opened = RSACryptoBase::DecryptFromTuple(principal->GetUserKey(), encrypted);
        const PrincipalLoginInfo decoded = records->DecodeLoginInfo(opened);
        ASSERT_TRUE(decoded.firstText);
        EXPECT_EQ(*decoded.firstText, SecureString("first"));
        EXPECT_FALSE(decoded.secondText);
        EXPECT_EQ(decoded.passwordChangeRequired, std::optional<bool>(true));
    }
    // Never stored in plain for want of a key.
    EXPECT_THROW(helper.MakeLoginInfoTuple(nullptr, info, "SSO"), InvalidArgumentException);
}

TEST(PrincipalManagerHelperTest, FilespaceVersionMustBeKnown)
{
    // The three scopes overlap until the test ends, and the one made last decides the version the
    // helper sees.
    const ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    EXPECT_EQ(
        ThrownMessage<AssertionFailedException>([] { (void)WithSso().IsFilespaceVersionUpToV4(); }),
        "Querying the filespace version before it is known.");
    const ScopedFilespaceVersion v4(FilespaceVersion::V4);
    EXPECT_TRUE(WithSso().IsFilespaceVersionUpToV4());
    const ScopedFilespaceVersion v6(FilespaceVersion::V6);
    EXPECT_FALSE(WithSso().IsFilespaceVersionUpToV4());
}

} // namespace
} // namespace PrincipalManagerHelperTestLocal
