#include "Crypto/AESCipherUtils.h"

#include "Crypto/AESCipher.h"
#include "Crypto/OpenSslError.h"
#include "Crypto/OpenSslHandles.h"

#include <boost/numeric/conversion/cast.hpp>

#include <array>

namespace {

const EVP_CIPHER* WrapCipher(std::size_t keyEncryptionKeySize)
{
    switch (keyEncryptionKeySize)
    {
    case 16:
        return EVP_aes_128_wrap();
    case 24:
        return EVP_aes_192_wrap();
    case 32:
        return EVP_aes_256_wrap();
    default:
        return nullptr;
    }
}

} // namespace

SecureString AESCipherUtils::AesUnwrap(const SecureString& keyEncryptionKey,
                                       const std::string& wrappedKey)
{
    const EVP_CIPHER* cipher = WrapCipher(keyEncryptionKey.size());
    if (cipher == nullptr)
    {
        THROW_EXCEPTION(CryptoException("AES_set_decrypt_key failed: key-encryption key must be "
                                        "16, 24 or 32 bytes"),
                        keyEncryptionKey.size());
    }
    if (wrappedKey.size() != WrappedKeySize)
    {
        THROW_EXCEPTION(CryptoException("AES_unwrap_key failed: wrapped key must be 40 bytes"),
                        wrappedKey.size());
    }
    const CipherContextPtr context = NewCipherContext();
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // A null IV selects the default initial value of RFC 3394.
    if (EVP_DecryptInit_ex(context.get(), cipher, nullptr, AsBytes(keyEncryptionKey.data()),
                           nullptr) != 1)
    {
        THROW_OPENSSL_ERROR("AES_set_decrypt_key");
    }
    // The wrap cipher checks the initial value inside the update and writes the key only when
    // it matches; the buffer has room for a whole block more, as the library asks.
    SecureString key(WrappedKeySize + 8, '\0');
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), AsBytes(key.data()), &written, AsBytes(wrappedKey.data()),
                          static_cast<int>(wrappedKey.size())) != 1 ||
        written != static_cast<int>(UnwrappedKeySize))
    {
        THROW_OPENSSL_ERROR("AES_unwrap_key");
    }
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(context.get(), AsBytes(key.data()) + written, &finalLength) != 1 ||
        finalLength != 0)
    {
        THROW_OPENSSL_ERROR("AES_unwrap_key");
    }
    key.resize(UnwrappedKeySize);
    return key;
}

SecureString AESCipherUtils::DecryptGcm256(const SecureString& key, const std::string& blob,
                                           int ivLength, int tagLength)
{
    if (ivLength < 1 || tagLength < 4 || tagLength > static_cast<int>(AESCipher::TagSize))
    {
        THROW_EXCEPTION(CryptoException("Invalid IV or tag length"), ivLength, tagLength);
    }
    if (key.size() != AESCipher::KeySize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES key size"), key.size());
    }
    const auto ivSize = static_cast<std::size_t>(ivLength);
    const auto tagSize = static_cast<std::size_t>(tagLength);
    if (blob.size() < ivSize + tagSize)
    {
        THROW_EXCEPTION(CryptoException("Invalid encrypted data length"), blob.size());
    }
    const std::size_t ciphertextSize = blob.size() - ivSize - tagSize;
    const int ciphertextLength = boost::numeric_cast<int>(ciphertextSize);

    const CipherContextPtr context = NewCipherContext();
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DecryptInit_ex");
    }
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, ivLength, nullptr) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    if (EVP_DecryptInit_ex(context.get(), nullptr, nullptr, AsBytes(key.data()),
                           AsBytes(blob.data())) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DecryptInit_ex");
    }
    if (EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_set_padding");
    }
    std::string tag = blob.substr(ivSize + ciphertextSize);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag.data()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    SecureString plaintext(ciphertextSize, '\0');
    int written = 0;
    if (ciphertextLength > 0 &&
        EVP_DecryptUpdate(context.get(), AsBytes(plaintext.data()), &written,
                          AsBytes(blob.data()) + ivSize, ciphertextLength) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DecryptUpdate");
    }
    std::array<unsigned char, 16> finalBlock{};
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(context.get(), finalBlock.data(), &finalLength) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DecryptFinal_ex");
    }
    return plaintext;
}
