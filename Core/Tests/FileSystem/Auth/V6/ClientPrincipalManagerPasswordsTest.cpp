/*
 * Checks what happens to a user's stored records when passwords, login information and SCRAM
 * records are changed, and who may change them. The fixture starts with root logged in and two
 * ordinary users; a test logs in as the one whose rights it needs, acts through keys.Run, and
 * compares the stored records or the write count with what they were. Two separate tests use a
 * world of their own: one recomputes a SCRAM record with the OpenSSL command line, the other
 * switches SCRAM off.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "Crypto/CryptoTestSupport.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/PrincipalKeysWorld.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientPrincipalManagerPasswordsTestLocal {
namespace {

using namespace Auth::V6;
using Auth::PrincipalKey;
using AuthV6Test::PrincipalKeysWorld;

constexpr Auth::PrincipalType User = Auth::UserPrincipalType;

SecureString Secret(const std::string& text)
{
    return PrincipalKeysWorld::Secret(text);
}

// Root is logged in; alice and bob are users, neither an administrator.
class ClientPrincipalManagerPasswordsTest : public ::testing::Test
{
protected:
    ClientPrincipalManagerPasswordsTest()
    {
        keys.Bootstrap();
        keys.Run([&] {
            keys.manager->CreateUser(keys.masterKey, keys.NewUser("alice", "Alice-pa55"));
            keys.manager->CreateUser(keys.masterKey, keys.NewUser("bob", "Bob-pa55"));
        });
    }

    // Answers for the user who is logged in, so the right LoginAs has to come before it.
    bool IsPasswordChangeRequired()
    {
        return keys.Run([&] { return keys.manager->IsPasswordChangeRequired(); });
    }

    // The stored records of the user, both as text.
    std::string Records(const std::string& name)
    {
        // The separator lets a test cut off the principal record and compare it without the SCRAM
        // record that follows.
        return keys.StoredRecord(name).value.ToString() + " | " +
               keys.StoredScram(name).value.ToString();
    }

    PrincipalKeysWorld keys;
    const PrincipalKey alice{"alice", "", User};
    const PrincipalKey bob{"bob", "", User};
};

// A wrong old password must stop the change before either record is touched. The old password
// given here differs from the right one in its first letter's case alone.
TEST_F(ClientPrincipalManagerPasswordsTest, WrongOldPasswordWritesNothing)
{
    keys.LoginAs(alice, Secret("Alice-pa55"));
    const std::string before = Records("alice");
    const int writes = keys.Writes();
    EXPECT_THROW(keys.Run([&] {
        keys.manager->ChangeCurrentUserPassword(Secret("alice-pa55"), Secret("New-pa55"));
    }),
                 WrongCredentialsException);
    // An empty password is refused like any other wrong one and gets no special treatment.
    EXPECT_THROW(keys.Run([&] { keys.manager->CheckCurrentUserPassword(Secret("")); }),
                 WrongCredentialsException);
    EXPECT_EQ(writes, keys.Writes());
    EXPECT_EQ(before, Records("alice"));
}

// The administrator's reset sets the flag, and it must survive everything but the user's own
// change of password. Login texts and escrow have to come through that change intact.
TEST_F(ClientPrincipalManagerPasswordsTest, ResetWithChangeRequiredHoldsUntilTheUserChangesIt)
{
    keys.LoginAs(alice, Secret("Alice-pa55"));
    EXPECT_FALSE(IsPasswordChangeRequired()) << "never set";

    keys.LoginAs({"root", "", User}, Secret("Root-pa55"));
    const std::string scramBefore = keys.StoredScram("alice").value.ToString();
    keys.Run([&] {
        keys.manager->ResetUserPassword(keys.masterKey, {alice, Secret("Reset-pa55")}, true);
    });
    // The reset must replace the SCRAM record as well, or the old password would still match it.
    EXPECT_NE(scramBefore, keys.StoredScram("alice").value.ToString());
    // The login itself opens the user's key with the password, so the old password fails right
    // here.
    EXPECT_THROW(keys.LoginAs(alice, Secret("Alice-pa55")), WrongCredentialsException);

    keys.LoginAs(alice, Secret("Reset-pa55"));
    EXPECT_TRUE(IsPasswordChangeRequired());
    // Changing the login texts does not lift it.
    PrincipalLoginInfo texts;
    texts.firstText = Secret("first");
    // Tries to clear the flag through the login information. The call must keep the stored flag
    // and take over the texts.
    texts.passwordChangeRequired = false;
    keys.Run([&] { keys.manager->SetCurrentUserLoginInfo(texts); });
    EXPECT_TRUE(IsPasswordChangeRequired());
    EXPECT_EQ(texts.firstText,
              keys.Run([&] { return keys.manager->GetCurrentUserLoginInfo(); }).firstText);

    keys.Run(
        [&] { keys.manager->ChangeCurrentUserPassword(Secret("Reset-pa55"), Secret("Own-pa55")); });
    // Checked before and after a new login: first the running session has to know of the change,
    // then the stored record.
    EXPECT_FALSE(IsPasswordChangeRequired());
    keys.LoginAs(alice, Secret("Own-pa55"));
    EXPECT_FALSE(IsPasswordChangeRequired());
    EXPECT_EQ(texts.firstText,
              keys.Run([&] { return keys.manager->GetCurrentUserLoginInfo(); }).firstText);
    // The escrow stayed as it was: the administrator still opens alice's key.
    keys.LoginAs({"root", "", User}, Secret("Root-pa55"));
    EXPECT_NE(nullptr,
              keys.Run([&] { return keys.manager->GetPrincipalCrypto(keys.masterKey, alice); }));
}

// The master key has to open alice's escrow before her key can be protected with the new password,
// so a foreign key stops the reset with both records as they were.
TEST_F(ClientPrincipalManagerPasswordsTest, ResetWithAWrongMasterKeyWritesNothing)
{
    const std::string before = Records("alice");
    EXPECT_THROW(keys.Run([&] {
        keys.manager->ResetUserPassword(keys.aes.GenerateKey(), {alice, Secret("Reset-pa55")},
                                        true);
    }),
                 CryptoException);
    EXPECT_EQ(before, Records("alice"));
}

// Users may rewrite their own SCRAM record if they give their right password, and an administrator
// may rewrite that of others.
TEST_F(ClientPrincipalManagerPasswordsTest, ScramRecordIsRewrittenOnlyWithTheRightToIt)
{
    keys.LoginAs(alice, Secret("Alice-pa55"));
    const std::string aliceBefore = Records("alice");
    const std::string bobBefore = Records("bob");
    EXPECT_THROW(keys.Run([&] { keys.manager->UpdateScramRecord(alice, Secret("guess")); }),
                 WrongCredentialsException);
    // bob's password is right, but alice is no administrator, so knowing it does not help her.
    EXPECT_EQ("The user doesn't have access to this operation!", ThrownMessage<UserException>([&] {
                  keys.Run([&] { keys.manager->UpdateScramRecord(bob, Secret("Bob-pa55")); });
              }));
    EXPECT_EQ(aliceBefore, Records("alice"));
    EXPECT_EQ(bobBefore, Records("bob"));

    keys.Run([&] { keys.manager->UpdateScramRecord({"ALICE", "", User}, Secret("Alice-pa55")); });
    // The password is the same as before; the record changes because a new one gets a new salt.
    EXPECT_NE(aliceBefore, Records("alice"));
    // Keeps the old text up to and including the separator, which is three characters long: "abc |
    // def" has it at 3, so the first 6 characters, "abc | ", remain.
    EXPECT_EQ(keys.StoredRecord("alice").value.ToString() + " | ",
              aliceBefore.substr(0, aliceBefore.find(" | ") + 3))
        << "the principal record itself is unchanged";

    keys.LoginAs({"root", "", User}, Secret("Root-pa55"));
    keys.Run([&] { keys.manager->UpdateScramRecord(bob, Secret("Bob-pa55")); });
    EXPECT_NE(bobBefore, Records("bob"));
}

// Login information of a single sign-on user can be read without a key, while that of a password
// user needs the master key.
TEST_F(ClientPrincipalManagerPasswordsTest, LoginInformationIsPlainOnlyForSso)
{
    PrincipalLoginInfo info;
    info.firstText = Secret("one");
    info.secondText = Secret("two");
    info.passwordChangeRequired = true;
    keys.Run([&] {
        keys.manager->CreateSsoUser(SsoUserParams{{"sam", "sso", User}, info});
        keys.manager->SetPrincipalLoginInfo(keys.masterKey, alice, info);
    });
    // No key is needed for a single sign-on principal.
    const PrincipalLoginInfo sam = keys.Run([&] {
        // The empty secret stands in the place of the master key and must not lead to a refusal.
        return keys.manager->GetPrincipalLoginInfo(SecureString(), {"sam", "sso", User});
    });
    EXPECT_EQ(info.firstText, sam.firstText);
    EXPECT_EQ(info.passwordChangeRequired, sam.passwordChangeRequired);
    // Password principals of that provider would be unreadable: they are refused.
    const int writes = keys.Writes();
    // Both spellings have to be refused, for users as well as for groups, before anything is
    // written.
    for (const std::string provider : {"sso", "SSO"})
    {
        EXPECT_THROW(keys.Run([&] {
            keys.manager->CreateUser(keys.masterKey, keys.NewUser("sid", "Sid-pa55", provider));
        }),
                     InvalidArgumentException)
            << provider;
        EXPECT_THROW(keys.Run([&] {
            keys.manager->CreateGroup(keys.masterKey, GroupParams{"crew", provider, {}});
        }),
                     InvalidArgumentException)
            << provider;
    }
    EXPECT_EQ(writes, keys.Writes());
    const PrincipalLoginInfo read =
        keys.Run([&] { return keys.manager->GetPrincipalLoginInfo(keys.masterKey, alice); });
    EXPECT_EQ(info.secondText, read.secondText);
    EXPECT_THROW(
        keys.Run([&] { keys.manager->GetPrincipalLoginInfo(keys.aes.GenerateKey(), alice); }),
        CryptoException);
    // alice's texts are not in her record in plain.
    EXPECT_EQ(std::string::npos, keys.StoredRecord("alice").value.ToString().find("two"));
}

// Rebuilds the stored key step by step with an independent implementation, so an error in the
// chain of derivations can't hide behind matching code on both sides.
TEST(ClientPrincipalManagerScramTest, ScramRecordMatchesOpenSslAndOpensWithTheServerKey)
{
    PrincipalKeysWorld keys;
    const TempFolder folder;
    const boost::uuids::uuid id = GenerateRandomUuid();
    // The password has a letter of two UTF-8 bytes and a space, which shows that its bytes enter
    // the derivation as they are.
    const KeyValue first = keys.manager->MakeScramRecord(id, Secret("p\xc3\xa4ss word"));
    // Same id and same password, so whatever differs between the two records comes from the salt.
    const KeyValue second = keys.manager->MakeScramRecord(id, Secret("p\xc3\xa4ss word"));
    EXPECT_EQ(keys.records->MakeScramKey(id).ToString(), first.key.ToString());

    const ScramRecordData scram = keys.records->DecodeScramValue(first.value);
    const ScramRecordData other = keys.records->DecodeScramValue(second.value);
    EXPECT_EQ(210000u, scram.iterations);
    EXPECT_EQ(210000u, other.iterations);
    EXPECT_EQ(16u, scram.salt.size());
    EXPECT_NE(scram.salt, other.salt);
    const std::string storedKey = keys.serverKey->Decrypt(scram.storedKey);
    // Compared after decryption, because two encryptions may differ even when their content is the
    // same. The difference has to come from the salt.
    EXPECT_NE(storedKey, keys.serverKey->Decrypt(other.storedKey));

    // SHA-512(HMAC-SHA-512(PBKDF2-HMAC-SHA-512(password, salt, 210000), "Client Key")).
    ASSERT_TRUE(
        folder.OpenSsl("kdf -keylen 64 -kdfopt digest:SHA512 -kdfopt 'pass:p\xc3\xa4ss word' "
                       "-kdfopt hexsalt:" +
                       ToHex(scram.salt) + " -kdfopt iter:210000 -binary -out salted.bin PBKDF2"))
        << folder.Read("openssl.log");
    // The label is the message of the HMAC, and the salted password from the step before is its
    // key. One more byte in this file, such as a line end, would change the result.
    folder.Write("label.txt", "Client Key");
    ASSERT_TRUE(
        folder.OpenSsl("mac -digest SHA512 -macopt hexkey:" + ToHex(folder.Read("salted.bin")) +
                       " -in label.txt -binary -out client.bin HMAC"))
        << folder.Read("openssl.log");
    ASSERT_TRUE(folder.OpenSsl("dgst -sha512 -binary -out stored.bin client.bin"));
    EXPECT_EQ(ToHex(folder.Read("stored.bin")), ToHex(storedKey));
}

// With SCRAM off, an empty record stands for "none": its key has size 0, both when it is made and
// when the stored one is looked up.
TEST(ClientPrincipalManagerScramTest, WithScramOffNoRecordIsMadeOrSent)
{
    PrincipalKeysWorld keys(FilespaceVersion::V6, false);
    keys.Bootstrap();
    EXPECT_EQ(0u, keys.manager->MakeScramRecord(GenerateRandomUuid(), Secret("pw")).key.GetSize());
    keys.Run(
        [&] { keys.manager->CreateUser(keys.masterKey, keys.NewUser("alice", "Alice-pa55")); });
    EXPECT_EQ(0u, keys.StoredScram("alice").key.GetSize());
    const std::string before = keys.StoredRecord("alice").value.ToString();
    const int updates = keys.Count("UpdatePrincipal");
    keys.Run([&] { keys.manager->UpdateScramRecord({"alice", "", User}, Secret("Alice-pa55")); });
    // The update is still sent to the service once, but it must change neither the principal
    // record nor add a SCRAM record.
    EXPECT_EQ(updates + 1, keys.Count("UpdatePrincipal"));
    EXPECT_EQ(before, keys.StoredRecord("alice").value.ToString());
    EXPECT_EQ(0u, keys.StoredScram("alice").key.GetSize());
}

} // namespace
} // namespace ClientPrincipalManagerPasswordsTestLocal
