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
    const CipherContextPtr context = RunCipher(true, plaintext, output, key, iv);
    FinishCipher(true, context.get());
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
    // An empty tag is refused like a short one: skipping the check for it would let anyone who
    // can drop the tag change the ciphertext unnoticed.
    if (tag.size() != TagSize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES-GCM tag size"), tag.size());
    }
    const CipherContextPtr context = RunCipher(false, ciphertext, output, key, iv);
    std::string expectedTag = tag;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize),
                            expectedTag.data()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    FinishCipher(false, context.get());
}

void AESCipher::DecryptTagless(const Buffer& ciphertext, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv) const
{
    // GCM is a stream mode: the plaintext is complete after the update.
    RunCipher(false, ciphertext, output, key, iv);
}

CipherContextPtr AESCipher::RunCipher(bool encrypt, const Buffer& input, BasicMutableBuffer* output,
                                      const SecureString& key, const std::string& iv) const
{
    CheckSizes(key, iv);
    CipherContextPtr context = NewCipherContext();
    if (EVP_CipherInit_ex(context.get(), m_cipher, nullptr, AsBytes(key.data()), AsBytes(iv.data()),
                          encrypt ? 1 : 0) != 1)
    {
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptInit_ex" : "EVP_DecryptInit_ex");
    }
    if (EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_set_padding");
    }
    if (input.GetSize() > output->GetSize())
    {
        THROW_EXCEPTION(
            CryptoException(encrypt ? "ctext buffer is too small" : "ptext buffer is too small"),
            input.GetSize(), output->GetSize());
    }
    const int length = boost::numeric_cast<int>(input.GetSize());
    int written = 0;
    if (length > 0 && EVP_CipherUpdate(context.get(), AsBytes(output->GetData()), &written,
                                       AsBytes(input.GetBegin()), length) != 1)
    {
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptUpdate" : "EVP_DecryptUpdate");
    }
    return context;
}

void AESCipher::FinishCipher(bool encrypt, EVP_CIPHER_CTX* context)
{
    // GCM writes nothing here; the scratch block keeps the output pointer valid for an empty
    // output buffer.
    std::array<unsigned char, 16> finalBlock{};
    int finalLength = 0;
    if (EVP_CipherFinal_ex(context, finalBlock.data(), &finalLength) != 1)
    {
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptFinal_ex" : "EVP_DecryptFinal_ex");
    }
}

SecureString AESCipher::GenerateKey()
{
    SecureString key(KeySize, '\0');
    FillCryptoRandom(key.data(), key.size());
    return key;
}
