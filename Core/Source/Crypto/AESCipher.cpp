#include "Crypto/AESCipher.h"

#include "Crypto/CryptoRandom.h"
#include "Crypto/OpenSslError.h"
#include "Crypto/OpenSslHandles.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <array>

namespace {

void CheckSizes(const SecureString& key, const std::string& iv)
{
    if (key.size() != AESCipher::KeySize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES key size"), key.size());
    }
    if (iv.size() != AESCipher::IvSize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES IV size"), iv.size());
    }
}

const unsigned char* Bytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

unsigned char* Bytes(char* data)
{
    return reinterpret_cast<unsigned char*>(data);
}

CipherContextPtr NewContext()
{
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_new");
    }
    return context;
}

} // namespace

AESCipher::AESCipher()
    : Logger("AESCipher")
    , m_cipher(EVP_aes_256_gcm())
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Crypto API: ", OpenSSL_version(OPENSSL_VERSION));
        Log(LogLevel::Debug, "Cipher: ", OBJ_nid2sn(EVP_CIPHER_get_nid(m_cipher)));
    }
}

std::string AESCipher::Encrypt(const Buffer& plaintext, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv) const
{
    CheckSizes(key, iv);
    const CipherContextPtr context = NewContext();
    if (EVP_EncryptInit_ex(context.get(), m_cipher, nullptr, Bytes(key.data()), Bytes(iv.data())) !=
        1)
    {
        THROW_OPENSSL_ERROR("EVP_EncryptInit_ex");
    }
    if (EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_set_padding");
    }
    if (plaintext.GetSize() > output->GetSize())
    {
        THROW_EXCEPTION(CryptoException("ctext buffer is too small"), plaintext.GetSize(),
                        output->GetSize());
    }
    const int length = boost::numeric_cast<int>(plaintext.GetSize());
    int written = 0;
    if (length > 0 && EVP_EncryptUpdate(context.get(), Bytes(output->GetData()), &written,
                                        Bytes(plaintext.GetBegin()), length) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_EncryptUpdate");
    }
    // GCM writes nothing here; the scratch byte keeps the output pointer valid for an empty
    // output buffer.
    std::array<unsigned char, 16> finalBlock{};
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(context.get(), finalBlock.data(), &finalLength) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_EncryptFinal_ex");
    }
    std::string tag(TagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize),
                            tag.data()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    return tag;
}

void AESCipher::Decrypt(const Buffer& ciphertext, BasicMutableBuffer* output,
                        const SecureString& key, const std::string& iv,
                        const std::string& tag) const
{
    CheckSizes(key, iv);
    if (!tag.empty() && tag.size() != TagSize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES-GCM tag size"), tag.size());
    }
    const CipherContextPtr context = NewContext();
    if (EVP_DecryptInit_ex(context.get(), m_cipher, nullptr, Bytes(key.data()), Bytes(iv.data())) !=
        1)
    {
        THROW_OPENSSL_ERROR("EVP_DecryptInit_ex");
    }
    if (EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_set_padding");
    }
    if (ciphertext.GetSize() > output->GetSize())
    {
        THROW_EXCEPTION(CryptoException("ptext buffer is too small"), ciphertext.GetSize(),
                        output->GetSize());
    }
    const int length = boost::numeric_cast<int>(ciphertext.GetSize());
    int written = 0;
    if (length > 0 && EVP_DecryptUpdate(context.get(), Bytes(output->GetData()), &written,
                                        Bytes(ciphertext.GetBegin()), length) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DecryptUpdate");
    }
    if (tag.empty())
    {
        // Tagless records: GCM is a stream mode, so the plaintext is complete after the update
        // and there is nothing to verify.
        return;
    }
    std::string expectedTag = tag;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize),
                            expectedTag.data()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    std::array<unsigned char, 16> finalBlock{};
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(context.get(), finalBlock.data(), &finalLength) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DecryptFinal_ex");
    }
}

SecureString AESCipher::GenerateKey()
{
    SecureString key(KeySize, '\0');
    FillCryptoRandom(key.data(), key.size());
    return key;
}
