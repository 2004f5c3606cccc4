/*
 * Exercises the chain of keys behind a user's encrypted configuration. With a password, the user's
 * private key is opened first; it decrypts the configuration key and the AES key, and the AES key
 * opens the filespace key. With single sign-on the chain starts at the AES key and runs through
 * the filespace key down to the configuration and user keys. The tests share one constant set of
 * keys from TheKeys and vary the texts and passwords passed in. They also pin the stored data
 * layout, the error messages, and what happens to keys on a failed load and on destruction.
 */
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/AESCipher.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace UserCryptoConfigTestLocal {

constexpr FilespaceVersion Version = FilespaceVersion::V7;

SecureString Secure(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

std::string Plain(const SecureString& text)
{
    return std::string(text.begin(), text.end());
}

// A principal's stored keys and the filespace's, made once for the suite: a user key pair
// protected with Password, the configuration key encrypted with it, and the filespace key's
// private key text encrypted under FilespaceAesKey, which is itself encrypted with the user key.
struct Keys
{
    const SecureString password = Secure("correct horse");
    // 32 bytes is the key length of AES-256. The two keys use different letters, so mixing them up
    // shows in a comparison.
    const SecureString configKey = SecureString(32, 'C');
    const SecureString filespaceAesKey = SecureString(32, 'F');
    std::unique_ptr<RSACryptoHelper> user = MakeRsaCryptoHelper(Version);
    std::unique_ptr<RSACryptoHelper> filespace = MakeRsaCryptoHelper(Version);
    // Members are initialised in declaration order, so password and user must stay above this
    // line, just as filespace and filespaceAesKey must stay above the texts made from them. The
    // password protects the private half; the public key is the same in both pairs.
    UserKeyTexts protectedUserKeys{user->ExportKeys().first,
                                   user->ExportKeysProtected(password).second};
    UserKeyTexts plainUserKeys{user->ExportKeys().first, user->ExportKeys().second};
    std::string filespacePem = filespace->ExportKeys().second;
    EncryptedData encryptedFilespaceKey =
        AESCrypto().EncryptString(filespacePem, AESCryptoKey{filespaceAesKey, std::string()});
    std::string encryptedConfigKey = user->Encrypt(Plain(configKey));
    std::string encryptedFilespaceAesKey = user->Encrypt(Plain(filespaceAesKey));
};

// Built on the first call and kept until the program ends, because generating two RSA key pairs is
// slow. References into it stay valid in every test.
const Keys& TheKeys()
{
    static const Keys keys;
    return keys;
}

TEST(UserCryptoConfigTest, BlobsAreIvAndUntaggedCiphertextUnderFreshIvs)
{
    const auto crypto = UserCryptoConfig::WithNewUserKey(TheKeys().configKey, Version);

    const std::string blob = crypto->EncryptToBlob("hello");
    // 12 bytes of IV and 5 of ciphertext: GCM keeps the length of the plaintext, and a tag would
    // have added more. An empty text therefore gives 12 bytes.
    ASSERT_EQ(blob.size(), 17u);
    EXPECT_EQ(crypto->DecryptFromBlob(blob), "hello");
    EXPECT_EQ(crypto->EncryptToBlob("").size(), 12u);
    EXPECT_EQ(crypto->DecryptFromBlob(crypto->EncryptToBlob("")), "");

    // The layout other clients read: AES-256-GCM under the configuration key and the leading
    // IV, no tag anywhere.
    const std::string iv = blob.substr(0, 12);
    // The output has room for the five ciphertext bytes and no tag. Encrypting again with the
    // cipher itself checks the layout without relying on DecryptFromBlob, which would accept any
    // layout that matches its own writer.
    std::string expected(5, '\0');
    BasicMutableBuffer output(expected.data(), expected.size());
    AESCipher().Encrypt(Buffer("hello", 5), &output, TheKeys().configKey, iv);
    EXPECT_EQ(blob.substr(12), expected);

    // Each round adds one IV from EncryptToBlob and one from EncryptValue, so 200 rounds must give
    // 400 different ones. Sharing a set also catches a repeat between the two methods. Under one
    // key, a repeated GCM IV would expose the XOR of two plaintexts.
    std::set<std::string> ivs;
    for (int index = 0; index < 200; ++index)
    {
        ivs.insert(crypto->EncryptToBlob("hello").substr(0, 12));
        std::string valueIv;
        const std::string ciphertext = crypto->EncryptValue("value", valueIv);
        ASSERT_EQ(valueIv.size(), 12u);
        EXPECT_EQ(crypto->DecryptValue(ciphertext, valueIv), "value");
        ivs.insert(valueIv);
    }
    EXPECT_EQ(ivs.size(), 400u) << "an IV was reused";

    // 11 bytes cannot hold the IV; 12 is the shortest valid blob.
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { crypto->DecryptFromBlob(blob.substr(0, 11)); }),
              "Encrypted data is too short");
    // Without a tag a wrong key is not detected: it gives other bytes.
    const EncryptedData data = crypto->EncryptWithKey("secret", SecureString(32, 'x'));
    EXPECT_EQ(
        crypto->DecryptWithKey(std::string(data.ciphertext.GetBegin(), data.ciphertext.GetSize()),
                               data.iv, SecureString(32, 'x')),
        "secret");
    EXPECT_NE(
        crypto->DecryptWithKey(std::string(data.ciphertext.GetBegin(), data.ciphertext.GetSize()),
                               data.iv, SecureString(32, 'y')),
        "secret");
}

TEST(UserCryptoConfigTest, UnlockWithPasswordTable)
{
    const Keys& keys = TheKeys();
    // The ciphertext is not empty, but the AES key inside it is. It has to end like a missing AES
    // key: unlocked, without a filespace key.
    const std::string encryptedEmptyKey = keys.user->Encrypt("");
    struct Case
    {
        const char* name;
        SecureString password;
        const UserKeyTexts* userKeys;
        std::string encryptedConfigKey;
        std::string encryptedAesKey;
        std::string expectedConfigKey;
        bool filespaceKeyLoaded;
    };
    // With an empty password the configuration key text is returned verbatim and the private key
    // is read unprotected, yet the AES key is still decrypted with the user key, so the filespace
    // key loads.
    const Case cases[] = {
        {"full chain", keys.password, &keys.protectedUserKeys, keys.encryptedConfigKey,
         keys.encryptedFilespaceAesKey, Plain(keys.configKey), true},
        {"empty password keeps the configuration key as given", SecureString(), &keys.plainUserKeys,
         "stored as it is", keys.encryptedFilespaceAesKey, "stored as it is", true},
        {"no AES key of the filespace key", keys.password, &keys.protectedUserKeys,
         keys.encryptedConfigKey, "", Plain(keys.configKey), false},
        {"AES key that decrypts to nothing", keys.password, &keys.protectedUserKeys,
         keys.encryptedConfigKey, encryptedEmptyKey, Plain(keys.configKey), false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const auto crypto = UserCryptoConfig::UnlockWithPassword(
            test.password, test.encryptedConfigKey, *test.userKeys, test.encryptedAesKey,
            keys.encryptedFilespaceKey, Version);
        EXPECT_EQ(Plain(crypto->GetConfigKey()), test.expectedConfigKey);
        EXPECT_EQ(crypto->ExportUserKeys().publicKey, keys.protectedUserKeys.publicKey);
        // Encrypted with the original public key, so it can be read only if the matching private
        // key was really loaded.
        EXPECT_EQ(crypto->DecryptWithUserKey(keys.user->Encrypt("to me")), "to me");
        if (test.filespaceKeyLoaded)
        {
            EXPECT_EQ(Plain(crypto->GetFilespaceKeyText()), keys.filespacePem);
        }
        else
        {
            EXPECT_TRUE(crypto->GetFilespaceKeyText().empty());
            // The missing filespace key is reported before the blocks are looked at, so their
            // content "x" does not matter.
            EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                          crypto->LoadUserKeyFromBlocks(MakeTuple(std::string("x")), Version);
                      }),
                      "Filespace key is not set");
        }
    }
}

TEST(UserCryptoConfigTest, WrongPasswordsAreWrongCredentials)
{
    const Keys& keys = TheKeys();
    EXPECT_THROW(UserCryptoConfig::UnlockWithPassword(
                     Secure("wrong"), keys.encryptedConfigKey, keys.protectedUserKeys,
                     keys.encryptedFilespaceAesKey, keys.encryptedFilespaceKey, Version),
                 WrongCredentialsException);

    // CheckPassword needs no loaded keys, so an empty configuration will do.
    const UserCryptoConfig crypto;
    EXPECT_NO_THROW(crypto.CheckPassword(keys.password, keys.protectedUserKeys.privateKey));
    // A text that is no key at all gives the same message as a wrong password.
    for (const std::string& text : {keys.protectedUserKeys.privateKey, std::string("no key")})
    {
        EXPECT_EQ(ThrownMessage<WrongCredentialsException>(
                      [&] { crypto.CheckPassword(Secure("wrong"), text); }),
                  "Hmm, that didn't work. Please check your username / password.");
    }
}

TEST(UserCryptoConfigTest, UnlockWithSsoKeyReadsTheChainBelowTheFilespaceKey)
{
    const Keys& keys = TheKeys();
    // On this road the configuration key is encrypted to the filespace key, not to the user key as
    // in the password chain.
    const std::string encryptedConfigKey = keys.filespace->Encrypt(Plain(keys.configKey));
    // A private key's text is longer than one RSA operation can take, so it is stored as a tuple
    // of encrypted blocks.
    const Tuple userKeyBlocks =
        RSACryptoBase::EncryptToTuple(*keys.filespace, MakeTuple(keys.plainUserKeys.privateKey));

    const auto crypto =
        UserCryptoConfig::UnlockWithSsoKey(keys.filespaceAesKey, keys.encryptedFilespaceKey,
                                           encryptedConfigKey, userKeyBlocks, Version);
    EXPECT_EQ(crypto->GetConfigKey(), keys.configKey);
    EXPECT_EQ(Plain(crypto->GetFilespaceKeyText()), keys.filespacePem);
    EXPECT_EQ(crypto->ExportUserKeys().privateKey, keys.plainUserKeys.privateKey);

    // An empty tuple means there is no user key. The rest of the chain still loads, and the gap
    // shows when the user key is asked for.
    const auto withoutUser = UserCryptoConfig::UnlockWithSsoKey(
        keys.filespaceAesKey, keys.encryptedFilespaceKey, encryptedConfigKey, Tuple(), Version);
    EXPECT_EQ(withoutUser->GetConfigKey(), keys.configKey);
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { withoutUser->ExportUserKeys(); }),
              "User key is not set");

    EXPECT_THROW(UserCryptoConfig::UnlockWithSsoKey(SecureString(32, 'w'),
                                                    keys.encryptedFilespaceKey, encryptedConfigKey,
                                                    userKeyBlocks, Version),
                 CryptoException);
}

TEST(UserCryptoConfigTest, KeysAreSetExportedAndKeptOnAFailedLoad)
{
    const Keys& keys = TheKeys();
    auto crypto = UserCryptoConfig::FromPrivateKey(keys.configKey,
                                                   Secure(keys.plainUserKeys.privateKey), Version);
    // A null passphrase exports the private key unprotected; a given one protects it, which
    // CheckPassword confirms below by opening the result.
    EXPECT_EQ(crypto->ExportProtectedPrivateKey(nullptr), keys.plainUserKeys.privateKey);
    const SecureString passphrase = Secure("export pass");
    EXPECT_NO_THROW(
        crypto->CheckPassword(passphrase, crypto->ExportProtectedPrivateKey(&passphrase)));
    EXPECT_EQ(keys.user->Decrypt(crypto->EncryptWithUserKey("to the user")), "to the user");

    crypto->SetFilespaceKey(RSACryptoHelper::Create(keys.filespacePem, Version));
    EXPECT_EQ(Plain(crypto->GetFilespaceKeyText()), keys.filespacePem);

    // A load whose text does not read keeps the key it had.
    EXPECT_THROW(
        crypto->LoadFilespaceKey(SecureString(32, 'w'), keys.encryptedFilespaceKey, Version),
        CryptoException);
    // The old key is still there, so a load may replace it only after the new text has been read
    // successfully.
    EXPECT_EQ(Plain(crypto->GetFilespaceKeyText()), keys.filespacePem);

    EXPECT_EQ(ThrownMessage<CryptoException>([] { UserCryptoConfig().EncryptWithUserKey("x"); }),
              "User key is not set");
}

TEST(UserCryptoConfigTest, DestructionWipesTheConfigurationKey)
{
    // A key short enough to live in the string's own buffer inside the object, which stays
    // allocated (and readable) between the destructor and the release of its memory.
    UserCryptoConfig* crypto =
        UserCryptoConfig::FromPrivateKey(Secure("short-cfg-key"),
                                         Secure(TheKeys().plainUserKeys.privateKey), Version)
            .release();
    const auto* storage = reinterpret_cast<const char*>(crypto);
    // Guards the final check: had the characters been stored outside the object, not finding them
    // after destruction would prove nothing.
    ASSERT_NE(std::string(storage, sizeof(UserCryptoConfig)).find("short-cfg"), std::string::npos);
    crypto->~UserCryptoConfig();
    // The copy must be taken after the destructor and before the memory is released. The release
    // is a bare operator delete, since a delete expression would run the destructor a second time.
    const std::string bytes(storage, sizeof(UserCryptoConfig));
    ::operator delete(crypto);
    EXPECT_EQ(bytes.find("short-cfg"), std::string::npos);
}

} // namespace UserCryptoConfigTestLocal
