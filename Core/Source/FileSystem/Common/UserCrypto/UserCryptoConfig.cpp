/*
 * Gathers a principal's keys in one object and encrypts and decrypts with them. Each factory
 * starts from an empty object and fills it in the order the keys depend on each other: with a
 * password the user key opens the rest, with a single sign-on key the filespace key does. A
 * factory that throws destroys its half-filled object, so no caller receives one. RSA work with a
 * stored key goes through RequireUserKey or RequireFilespaceKey, while AES work shares one engine
 * and takes either configKey or a key passed in.
 */
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACipher.h"
#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"

#include <utility>

namespace UserCryptoConfigLocal {

// Key material passes through plain strings where the RSA layer takes or returns them; they are
// wiped as soon as the secure copy exists.

SecureString ToSecure(std::string&& text)
{
    // The guard runs after the return value has been built, and also when building it throws. The
    // parameter is a reference, so the bytes wiped are those of the caller's temporary and not of
    // a further copy.
    const ScopedAction wipe([&text] { WipeMemory(text); });
    return SecureString(text.begin(), text.end());
}

MemRange RangeOf(const std::string& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

} // namespace UserCryptoConfigLocal

UserCryptoConfig::UserCryptoConfig()
    : aesEngine(std::make_unique<AESCrypto>())
{}

// Defined here because the unique_ptr members need the complete AESCrypto and RSACryptoHelper
// types to delete them, and the header only declares those.
UserCryptoConfig::~UserCryptoConfig() = default;

// Leaves the filespace key absent, as WithNewUserKey does: GetFilespaceKey returns null until
// SetFilespaceKey or LoadFilespaceKey has succeeded.
std::unique_ptr<UserCryptoConfig> UserCryptoConfig::FromPrivateKey(const SecureString& configKey,
                                                                   const SecureString& privateKey,
                                                                   FilespaceVersion version)
{
    auto config = std::make_unique<UserCryptoConfig>();
    config->userKey = RSACryptoHelper::Create(privateKey, version);
    config->configKey = configKey;
    return config;
}

std::unique_ptr<UserCryptoConfig> UserCryptoConfig::WithNewUserKey(const SecureString& configKey,
                                                                   FilespaceVersion version)
{
    auto config = std::make_unique<UserCryptoConfig>();
    config->userKey = MakeRsaCryptoHelper(version);
    config->configKey = configKey;
    return config;
}

std::unique_ptr<UserCryptoConfig> UserCryptoConfig::UnlockWithPassword(
    const SecureString& password, const std::string& encryptedConfigKey,
    const UserKeyTexts& userKeys, const std::string& encryptedFilespaceAesKey,
    const EncryptedData& encryptedFilespaceKey, FilespaceVersion version)
{
    auto config = std::make_unique<UserCryptoConfig>();
    // Has to come first: both DecryptWithUserKey calls below would otherwise throw "User key is
    // not set".
    config->userKey = MakeRsaCryptoHelperFromKeys(userKeys.privateKey, password, version);
    // Without a password the configuration key was stored as it is: there was nothing to encrypt
    // it under that the principal could unlock.
    config->configKey =
        password.empty()
            ? SecureString(encryptedConfigKey.begin(), encryptedConfigKey.end())
            : UserCryptoConfigLocal::ToSecure(config->DecryptWithUserKey(encryptedConfigKey));
    // The filespace key is reached in two steps: the user key opens the AES key, and the AES key
    // opens the filespace key's text.
    if (!encryptedFilespaceAesKey.empty())
    {
        const SecureString aesKey =
            UserCryptoConfigLocal::ToSecure(config->DecryptWithUserKey(encryptedFilespaceAesKey));
        if (!aesKey.empty())
        {
            config->LoadFilespaceKey(aesKey, encryptedFilespaceKey, version);
        }
    }
    return config;
}

std::unique_ptr<UserCryptoConfig>
UserCryptoConfig::UnlockWithSsoKey(const SecureString& ssoKey,
                                   const EncryptedData& encryptedFilespaceKey,
                                   const std::string& encryptedConfigKey,
                                   const ConstTuple& userKeyBlocks, FilespaceVersion version)
{
    auto config = std::make_unique<UserCryptoConfig>();
    // Has to come first: the user key blocks and the configuration key are both decrypted with the
    // filespace key.
    config->LoadFilespaceKey(ssoKey, encryptedFilespaceKey, version);
    // Without blocks userKey stays null and the operations that need it throw. The configuration
    // key is still loaded, since it depends on the filespace key alone.
    if (userKeyBlocks.Count() != 0)
    {
        config->LoadUserKeyFromBlocks(userKeyBlocks, version);
    }
    config->configKey =
        UserCryptoConfigLocal::ToSecure(config->RequireFilespaceKey().Decrypt(encryptedConfigKey));
    return config;
}

void UserCryptoConfig::CheckPassword(const SecureString& password,
                                     const std::string& protectedPrivateKey) const
{
    try
    {
        // The outcome is told by exception alone. A wrong password and an unreadable key text both
        // arrive as CryptoException and leave as the same WrongCredentialsException.
        RSACipher::VerifyPassphrase(password, protectedPrivateKey);
    }
    catch (const CryptoException&)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
}

UserKeyTexts UserCryptoConfig::ExportUserKeys() const
{
    // ExportKeys gives the public key first and the private key second. The pair is held by value,
    // so its strings can be moved into the result.
    auto [publicKey, privateKey] = RequireUserKey().ExportKeys();
    return UserKeyTexts{std::move(publicKey), std::move(privateKey)};
}

std::string UserCryptoConfig::ExportProtectedPrivateKey(const SecureString* passphrase) const
{
    const RSACryptoHelper& key = RequireUserKey();
    // A null pointer and an empty passphrase differ: the empty one still goes through
    // ExportKeysProtected.
    return passphrase == nullptr ? key.ExportKeys().second
                                 : key.ExportKeysProtected(*passphrase).second;
}

std::string UserCryptoConfig::EncryptWithUserKey(const std::string& text) const
{
    return RequireUserKey().Encrypt(text);
}

std::string UserCryptoConfig::DecryptWithUserKey(const std::string& text) const
{
    return RequireUserKey().Decrypt(text);
}

SecureString UserCryptoConfig::GetConfigKey() const
{
    return configKey;
}

SecureString UserCryptoConfig::GetFilespaceKeyText() const
{
    return filespaceKeyText;
}

void UserCryptoConfig::SetFilespaceKey(std::unique_ptr<RSACryptoHelper> key)
{
    if (!key)
    {
        THROW_EXCEPTION(CryptoException("Filespace key is not set"));
    }
    // The export and the secure copy come before either member changes, so a failure here keeps
    // the previous key together with its matching text.
    SecureString text = UserCryptoConfigLocal::ToSecure(key->ExportKeys().second);
    filespaceKeyText = std::move(text);
    filespaceKey = std::move(key);
}

void UserCryptoConfig::LoadFilespaceKey(const SecureString& aesKey,
                                        const EncryptedData& encryptedFilespaceKey,
                                        FilespaceVersion version)
{
    SecureString text = aesEngine->DecryptSecure(encryptedFilespaceKey.ciphertext.GetMemRange(),
                                                 AESCryptoKey{aesKey, encryptedFilespaceKey.iv});
    // Both are replaced only once the new key reads, so a failed load keeps the previous pair.
    std::unique_ptr<RSACryptoHelper> key = RSACryptoHelper::Create(text, version);
    filespaceKeyText = std::move(text);
    filespaceKey = std::move(key);
}

void UserCryptoConfig::LoadUserKeyFromBlocks(const ConstTuple& userKeyBlocks,
                                             FilespaceVersion version)
{
    Tuple decrypted = RSACryptoBase::DecryptFromTuple(RequireFilespaceKey(), userKeyBlocks);
    // Declared after the tuple, so it runs while the tuple's buffer still exists. It also wipes
    // when reading the element or creating the key throws.
    const ScopedAction wipeDecrypted([&decrypted] {
        MutableBuffer& buffer = decrypted.GetBuffer();
        WipeMemory(buffer.GetData(), buffer.GetSize());
    });
    const WipedString privateKey(decrypted.Get(0).TextAsString());
    // The old user key is replaced only after Create has returned, so unreadable key text leaves
    // it in place.
    userKey = RSACryptoHelper::Create(privateKey.Get(), version);
}

std::string UserCryptoConfig::EncryptValue(const std::string& plaintext, std::string& iv) const
{
    EncryptedData encrypted = EncryptWithKey(plaintext, configKey);
    // Written only after the encryption has succeeded. The caller must keep this IV with the
    // value, because DecryptValue needs the same one.
    iv = std::move(encrypted.iv);
    // Built from pointer and length, so zero bytes inside the ciphertext are kept.
    return std::string(encrypted.ciphertext.GetBegin(), encrypted.ciphertext.GetSize());
}

std::string UserCryptoConfig::DecryptValue(const std::string& ciphertext,
                                           const std::string& iv) const
{
    return DecryptWithKey(ciphertext, iv, configKey);
}

EncryptedData UserCryptoConfig::EncryptWithKey(const std::string& plaintext,
                                               const SecureString& key) const
{
    // The empty IV makes the engine draw a fresh random one for every value.
    return aesEngine->EncryptString(plaintext, AESCryptoKey{key, std::string()});
}

std::string UserCryptoConfig::DecryptWithKey(const std::string& ciphertext, const std::string& iv,
                                             const SecureString& key) const
{
    return aesEngine->DecryptBlob(UserCryptoConfigLocal::RangeOf(ciphertext),
                                  AESCryptoKey{key, iv});
}

std::string UserCryptoConfig::EncryptToBlob(const std::string& plaintext) const
{
    // The blob is 12 bytes longer than the plain text: 5 bytes of text give 12 + 5 = 17.
    return EncryptWithKey(plaintext, configKey).ToString();
}

std::string UserCryptoConfig::DecryptFromBlob(const std::string& blob) const
{
    // Splits the blob again: 17 bytes give a 12-byte IV and 5 bytes of ciphertext, and exactly 12
    // bytes give an empty ciphertext.
    const EncryptedData encrypted = EncryptedData::FromString(blob);
    return aesEngine->DecryptBlob(encrypted.ciphertext.GetMemRange(),
                                  AESCryptoKey{configKey, encrypted.iv});
}

// The reference points to the helper that userKey owns. LoadUserKeyFromBlocks replaces that
// helper, so the reference must not be kept across such a call.
const RSACryptoHelper& UserCryptoConfig::RequireUserKey() const
{
    if (!userKey)
    {
        THROW_EXCEPTION(CryptoException("User key is not set"));
    }
    return *userKey;
}

// The same holds here: SetFilespaceKey and LoadFilespaceKey destroy the helper behind a reference
// obtained earlier.
const RSACryptoHelper& UserCryptoConfig::RequireFilespaceKey() const
{
    if (!filespaceKey)
    {
        THROW_EXCEPTION(CryptoException("Filespace key is not set"));
    }
    return *filespaceKey;
}
