#pragma once

#include "Crypto/AESCipher.h"
#include "Crypto/AESCryptoBase.h"
#include "Crypto/IVGenerator.h"

// The record cipher over AESCipher and IVGenerator (see AESCryptoBase). Thread-safe: it keeps
// no per-call state.
class AESCrypto : public AESCryptoBase
{
public:
    MutableBuffer HashText(const std::string& text, const std::string& key) const override;
    // The same with the key lent: a listing hashes every name under its directory's key, and a
    // plain copy of it would be one more heap block to wipe for each.
    virtual MutableBuffer HashTextUnderSecureKey(const std::string& text,
                                                 const SecureString& key) const;
    EncryptedData EncryptString(const std::string& text, const AESCryptoKey& key) const override;
    EncryptedData EncryptSecure(const SecureString& text, const AESCryptoKey& key) const override;
    std::string DecryptBlob(const MemRange& ciphertext, const AESCryptoKey& key) const override;
    SecureString DecryptSecure(const MemRange& ciphertext, const AESCryptoKey& key) const override;
    SecureString DecryptSecure(const MemRange& ciphertext, const SecureString& key,
                               const std::string& iv) const override;
    SecureString GenerateKey() const override;

private:
    EncryptedData Encrypt(const MemRange& text, const AESCryptoKey& key) const;

    template <typename Text>
    Text Decrypt(const MemRange& ciphertext, const SecureString& key, const std::string& iv) const;

    IVGenerator m_ivGenerator;
    AESCipher m_cipher;
};
