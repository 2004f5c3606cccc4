#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Crypto/RSACipher.h"
#include "Crypto/RSACryptoBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// The RSA crypto helper of a principal's key: Base64 blocks, the padding of the filespace's
// format (PKCS#1 v1.5 for filespace versions 3 and 4, OAEP from version 6 on), PSS signatures,
// and the capability of its key (a helper over a public key alone encrypts only). All operations
// are const and thread-safe.
class RSACryptoHelper : public RSACryptoBase
{
public:
    // Capability bits.
    enum Capability : uint8_t
    {
        CanEncrypt = 1,
        CanDecrypt = 2,
        CanSign = 4,
        CanVerify = 8,
    };

    // Over a public key: encrypt only. Throws as RSACipher(PublicKey).
    RSACryptoHelper(const PublicKey& publicKey, FilespaceVersion version);

    // Over an unencrypted private key: every capability. Throws as RSACipher(PrivateKey).
    RSACryptoHelper(const PrivateKey& privateKey, FilespaceVersion version);

    // Over a passphrase-protected private key. Throws WrongCredentialsException when the
    // passphrase does not open it.
    RSACryptoHelper(const PrivateKey& privateKey, const SecureString& passphrase,
                    FilespaceVersion version);

    // Over a freshly generated 2048-bit pair.
    explicit RSACryptoHelper(FilespaceVersion version);

    // A helper over an unencrypted PEM private key.
    static std::unique_ptr<RSACryptoHelper> Create(const std::string& privateKey,
                                                   FilespaceVersion version);

    // The same from a PEM held in a wiping string; the plain copy the reader needs is wiped
    // afterwards.
    static std::unique_ptr<RSACryptoHelper> Create(const SecureString& privateKey,
                                                   FilespaceVersion version);

    std::string Encrypt(const std::string& text) const override;

    // Throws InvalidStateException without the decrypt capability.
    std::string Decrypt(const std::string& block) const override;

    int GetMaxBlockSize() const override;

    // The concatenated plaintexts of blocks given as concatenated single-line Base64 texts, each
    // of the length of one block's text (344 characters for a 2048-bit key). Empty text gives
    // an empty result. Throws CryptoException "Ciphertext size is not aligned on blocks." when
    // the length is not a multiple of that, and as Decrypt.
    std::string DecryptBlocked(const std::string& blocks) const;

    // A PSS signature (SHA-256) of the data, as Base64 text; random salt, so signing twice gives
    // two different valid signatures. Throws InvalidStateException "RSA crypto initialized only
    // with public key and can only perform verification" without the sign capability.
    std::string Sign(const std::string& data) const;

    // (public key PEM, unencrypted private key PEM). Throws CryptoException "Keypair is not set."
    // for a helper over a public key alone.
    std::pair<std::string, std::string> ExportKeys() const;

    // (public key PEM, private key PEM encrypted under the passphrase).
    std::pair<std::string, std::string> ExportKeysProtected(const SecureString& passphrase) const;

    RsaEncryptionPadding GetEncryptionPadding() const
    {
        return m_oaepPadding ? RsaEncryptionPadding::Oaep : RsaEncryptionPadding::Pkcs1;
    }

    uint8_t GetCapabilities() const { return m_capabilities; }

private:
    RSACryptoHelper(std::unique_ptr<RSACipher> cipher, FilespaceVersion version,
                    uint8_t capabilities);

    std::unique_ptr<RSACipher> m_cipher;
    bool m_oaepPadding;
    RsaSigningPadding m_signingPadding = RsaSigningPadding::Pss;
    uint8_t m_capabilities;
};

// A helper over a new 2048-bit pair.
std::unique_ptr<RSACryptoHelper> MakeRsaCryptoHelper(FilespaceVersion version);

// A helper over a PEM public key.
std::unique_ptr<RSACryptoHelper> MakeRsaCryptoHelperFromPublicKey(const std::string& publicKey,
                                                                  FilespaceVersion version);

// A helper over a passphrase-protected PEM private key; throws WrongCredentialsException when
// the passphrase does not open it.
std::unique_ptr<RSACryptoHelper> MakeRsaCryptoHelperFromKeys(const std::string& privateKey,
                                                             const SecureString& passphrase,
                                                             FilespaceVersion version);
