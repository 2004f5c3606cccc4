#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <memory>
#include <string>
#include <string_view>

class RSACryptoHelper;

// Unlocks the key chain that the web service's replies carry, from the user's password down to
// the workspace common key: the password and salt give a key-encryption key (PBKDF2-HMAC-SHA-512,
// 32 bytes), which unwraps the user's key (AES key wrap); the user's key decrypts the member's RSA
// private key (AES-256-GCM); that key decrypts the invitation's private key (RSA-OAEP, block by
// block), which decrypts the workspace common key (RSA-OAEP, one block). A service account enters
// one step lower: its secret unwraps its account key, which takes the user's key's place.
//
// Keys are returned as raw bytes in wiping strings. All functions are stateless and thread-safe;
// the Python binding calls them from its own threads. Failures of the crypto layer are its
// CryptoException, unchanged unless stated.
class WebCryptoHelper
{
public:
    static constexpr int MinUserKeyIterations = 15000;
    static constexpr int MaxUserKeyIterations = 2100000;

    // DecryptUserKey, with every CryptoException (a wrong password above all) turned into
    // WrongCredentialsException.
    static SecureString DecryptUserKeyGuarded(const std::string& userEncryptedKey,
                                              const SecureString& password, const std::string& salt,
                                              int iterations);

    // The user's 32-byte key from the fields of the user login: the Base64 wrapped key unwrapped
    // with DeriveUserKeyEncryptionKey of the Base64-decoded salt.
    static SecureString DecryptUserKey(const std::string& userEncryptedKey,
                                       const SecureString& password, const std::string& salt,
                                       int iterations);

    // The 32-byte key-encryption key: PBKDF2-HMAC-SHA-512 of the password with the salt bytes.
    // An iteration count outside 15000 to 2100000 throws WrongCredentialsException before
    // anything is derived: the count comes from the web service, and a tiny one would make the
    // password cheap to guess, a huge one would hang the login.
    static SecureString DeriveUserKeyEncryptionKey(const SecureString& password,
                                                   const std::string& salt, int iterations);

    // DecryptServiceAccountKey, with every CryptoException turned into WrongCredentialsException.
    static SecureString DecryptServiceAccountKeyGuarded(const std::string& eAccountKey,
                                                        const SecureString& secret);

    // A service account's 32-byte key: the Base64 wrapped key unwrapped with the Base64-decoded
    // secret.
    static SecureString DecryptServiceAccountKey(const std::string& eAccountKey,
                                                 const SecureString& secret);

    // The member's private key as PEM from ePrivateKeyByUserKey (Base64 of a 16-byte IV, the
    // ciphertext and a 16-byte tag) and the user's or the service account's key. Throws
    // CryptoException "Invalid encrypted data length" below 32 bytes and when the tag does not
    // match.
    static SecureString DecryptPrivateKey(const std::string& encryptedPrivateKey,
                                          const SecureString& key);

    // The workspace common key: the invitation's private key decrypted block by block with the
    // member's key, then the common key decrypted with it (OAEP, as filespace version 7 uses).
    static SecureString DecryptWorkspaceCommonKey(const std::string& eWorkspaceCommonKey,
                                                  const std::string& eInvitationPrivateKey,
                                                  const SecureString& memberPrivateKeyPem);

    // The PEM text of a private key encrypted block by block with the public key of `rsa`.
    // Throws InvalidArgumentException "No RSA key given" for a null pointer.
    static SecureString DecryptPrivateKeyWithRsa(const std::string& encryptedPrivateKey,
                                                 const std::shared_ptr<RSACryptoHelper>& rsa);

    // The PEM block of an unencrypted PKCS#8 private key in DER: the begin marker and a line
    // feed, the Base64 of the bytes in lines of 72 characters with CR LF after every full line,
    // a line feed unless the last line was full, and the end marker without a line end.
    static SecureString ToPrivateKeyPem(const SecureString& der);
    static SecureString ToPrivateKeyPem(const std::string& der);

private:
    static SecureString DoToPrivateKeyPem(std::string_view der);
};
