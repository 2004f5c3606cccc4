#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/ConstTuple.h"
#include "Crypto/EncryptedData.h"
#include "FileSystem/Common/UserCrypto/UserKeyTexts.h"

#include <memory>
#include <string>

class AESCrypto;
class RSACryptoHelper;

// The unlocked key material of one principal (a user, a group or a service account): its own RSA
// key pair (the user key), the filespace's RSA key with its private key text, and the
// configuration key, the AES-256 key of encrypted setting values. Built by one of four factories,
// one per way of unlocking; shared afterwards as std::shared_ptr by the actors that use it.
//
// Encrypted values keep the layout other clients read: a 12-byte IV and the ciphertext, as long as
// the plain text, with no GCM tag. They are therefore not authenticated: a changed ciphertext or
// a wrong key decrypts without an error to wrong bytes. Every encryption draws a fresh random IV.
//
// Not copyable. Holds no lock: the setters run in the one actor that owns the principal's
// session, everything else only reads (the IV source is thread-safe). Both secret texts are
// wiped when the object goes.
//
// Errors: the crypto layer's CryptoException for a failed primitive (unreadable key text, a
// passphrase that does not open a key, a failed decryption); an RSA operation on an absent key
// throws CryptoException "User key is not set" or "Filespace key is not set".
class UserCryptoConfig
{
public:
    UserCryptoConfig();
    ~UserCryptoConfig();

    UserCryptoConfig(const UserCryptoConfig&) = delete;
    UserCryptoConfig& operator=(const UserCryptoConfig&) = delete;

    // The user key read from an unprotected PEM private key; the configuration key as given.
    static std::unique_ptr<UserCryptoConfig> FromPrivateKey(const SecureString& configKey,
                                                            const SecureString& privateKey,
                                                            FilespaceVersion version);

    // A newly generated user key (RSA 2048, exponent 65537); the configuration key as given.
    static std::unique_ptr<UserCryptoConfig> WithNewUserKey(const SecureString& configKey,
                                                            FilespaceVersion version);

    // Opens the principal's password-protected private key with the password (a wrong password
    // throws WrongCredentialsException). The configuration key is the encrypted text decrypted
    // with the user key, or the text unchanged when the password is empty. When the encrypted
    // AES key of the filespace key is not empty and decrypts (with the user key) to a non-empty
    // key, the filespace key is loaded with it from encryptedFilespaceKey; otherwise it stays
    // absent.
    static std::unique_ptr<UserCryptoConfig>
    UnlockWithPassword(const SecureString& password, const std::string& encryptedConfigKey,
                       const UserKeyTexts& userKeys, const std::string& encryptedFilespaceAesKey,
                       const EncryptedData& encryptedFilespaceKey, FilespaceVersion version);

    // Loads the filespace key with the single sign-on key as AES key, then the user key from the
    // blocks (absent when there are none), then decrypts the configuration key with the
    // filespace key. A wrong key fails with CryptoException (the filespace key decrypts without
    // a tag, so it shows as an unreadable private key text).
    static std::unique_ptr<UserCryptoConfig>
    UnlockWithSsoKey(const SecureString& ssoKey, const EncryptedData& encryptedFilespaceKey,
                     const std::string& encryptedConfigKey, const ConstTuple& userKeyBlocks,
                     FilespaceVersion version);

    // Returns when the password opens the protected private key text; otherwise throws
    // WrongCredentialsException (never CryptoException). The object's own keys are not used.
    void CheckPassword(const SecureString& password, const std::string& protectedPrivateKey) const;

    // The user key's public key and unprotected private key.
    UserKeyTexts ExportUserKeys() const;

    // The user key's private key protected with the passphrase; unprotected for a null pointer.
    std::string ExportProtectedPrivateKey(const SecureString* passphrase) const;

    // The user key itself, for the block operations of RSACryptoBase. Throws CryptoException
    // "User key is not set" when there is none.
    const RSACryptoHelper& GetUserKey() const { return RequireUserKey(); }

    // RSA with the user key (one block, Base64 text as RSACryptoHelper gives it).
    std::string EncryptWithUserKey(const std::string& text) const;
    std::string DecryptWithUserKey(const std::string& text) const;

    SecureString GetConfigKey() const;
    SecureString GetFilespaceKeyText() const;

    // The filespace key itself (the single sign-on key pair of V6 filespaces), for block-wise
    // RSA; null while absent. Owned by this object.
    const RSACryptoHelper* GetFilespaceKey() const { return filespaceKey.get(); }

    // Takes the helper as filespace key; its exported private key becomes the key text.
    void SetFilespaceKey(std::unique_ptr<RSACryptoHelper> filespaceKey);

    // The filespace key text is the encrypted key decrypted with the AES key under the record's
    // IV; the filespace key is made from that text.
    void LoadFilespaceKey(const SecureString& aesKey, const EncryptedData& encryptedFilespaceKey,
                          FilespaceVersion version);

    // Decrypts the blocks with the filespace key; element 0 of the result is the private key text
    // of the new user key.
    void LoadUserKeyFromBlocks(const ConstTuple& userKeyBlocks, FilespaceVersion version);

    // A setting value encrypted with the configuration key under a fresh IV, which is returned
    // through `iv`; and the reverse, with the value's IV.
    std::string EncryptValue(const std::string& plaintext, std::string& iv) const;
    std::string DecryptValue(const std::string& ciphertext, const std::string& iv) const;

    // The same with a key of the caller's, under a fresh IV.
    EncryptedData EncryptWithKey(const std::string& plaintext, const SecureString& key) const;
    std::string DecryptWithKey(const std::string& ciphertext, const std::string& iv,
                               const SecureString& key) const;

    // EncryptWithKey with the configuration key, as the 12-byte IV followed by the ciphertext;
    // and the reverse (CryptoException "Encrypted data is too short" below 12 bytes).
    std::string EncryptToBlob(const std::string& plaintext) const;
    std::string DecryptFromBlob(const std::string& blob) const;

private:
    const RSACryptoHelper& RequireUserKey() const;
    const RSACryptoHelper& RequireFilespaceKey() const;

    // Declared in this order so that they are destroyed in the reverse one: the AES engine first,
    // the configuration key last.
    SecureString configKey;
    SecureString filespaceKeyText;
    std::unique_ptr<RSACryptoHelper> userKey;
    std::unique_ptr<RSACryptoHelper> filespaceKey;
    std::unique_ptr<AESCrypto> aesEngine;
};
