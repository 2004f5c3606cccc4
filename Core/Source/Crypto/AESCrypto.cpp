#include "Crypto/AESCrypto.h"

#include "Common/Unicode/CaseFolding.h"
#include "Crypto/HmacSha1.h"

MutableBuffer AESCrypto::HashText(const std::string& text, const std::string& key) const
{
    const std::string lowered = ToLowerUtf8(text);
    return HmacSha1(Buffer(lowered.data(), lowered.size()), key);
}

MutableBuffer AESCrypto::HashTextUnderSecureKey(const std::string& text,
                                                const SecureString& key) const
{
    const std::string lowered = ToLowerUtf8(text);
    return HmacSha1(Buffer(lowered.data(), lowered.size()), Buffer(key.data(), key.size()));
}

EncryptedData AESCrypto::EncryptString(const std::string& text, const AESCryptoKey& key) const
{
    return Encrypt(MemRange(text.data(), text.size()), key);
}

EncryptedData AESCrypto::EncryptSecure(const SecureString& text, const AESCryptoKey& key) const
{
    return Encrypt(MemRange(text.data(), text.size()), key);
}

std::string AESCrypto::DecryptBlob(const MemRange& ciphertext, const AESCryptoKey& key) const
{
    return Decrypt<std::string>(ciphertext, key.key, key.iv);
}

SecureString AESCrypto::DecryptSecure(const MemRange& ciphertext, const AESCryptoKey& key) const
{
    return Decrypt<SecureString>(ciphertext, key.key, key.iv);
}

SecureString AESCrypto::DecryptSecure(const MemRange& ciphertext, const SecureString& key,
                                      const std::string& iv) const
{
    return Decrypt<SecureString>(ciphertext, key, iv);
}

SecureString AESCrypto::GenerateKey() const
{
    return AESCipher::GenerateKey();
}

EncryptedData AESCrypto::Encrypt(const MemRange& text, const AESCryptoKey& key) const
{
    EncryptedData data;
    data.ciphertext.SetBufferSize(text.GetSize());
    data.iv = key.iv.empty() ? m_ivGenerator.Generate() : key.iv;
    // No tag: the stored record layout has no place for it.
    m_cipher.EncryptTagless(Buffer(text), &data.ciphertext, key.key, data.iv);
    return data;
}

template <typename Text>
Text AESCrypto::Decrypt(const MemRange& ciphertext, const SecureString& key,
                        const std::string& iv) const
{
    Text plaintext(ciphertext.GetSize(), '\0');
    BasicMutableBuffer output(plaintext.data(), plaintext.size());
    // The stored record layout has no tag (see Encrypt).
    m_cipher.DecryptTagless(Buffer(ciphertext), &output, key, iv);
    return plaintext;
}
