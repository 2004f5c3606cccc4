#include "Crypto/AESCipher.h"

#include "Crypto/CryptoRandom.h"
#include "Crypto/OpenSslError.h"
#include "Crypto/OpenSslHandles.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <array>
#include <utility>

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

// The cipher fetched from the provider once for the process. The library's static cipher
// object would make every initialisation look the implementation up again, which costs more
// than decrypting a small record.
const EVP_CIPHER* FetchedGcm()
{
    static EVP_CIPHER* const cipher = [] {
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        if (fetched == nullptr)
        {
            THROW_OPENSSL_ERROR("EVP_CIPHER_fetch");
        }
        return fetched;
    }();
    return cipher;
}

// The context every call on this thread runs through, without padding. Each call sets key, IV
// and direction afresh, which resets the cipher's state, so a call that failed half way leaves
// nothing for the next one; creating a context per call was the largest cost of a small record.
EVP_CIPHER_CTX* ThreadContext(const EVP_CIPHER* cipher)
{
    thread_local CipherContextPtr context;
    if (!context)
    {
        CipherContextPtr fresh = NewCipherContext();
        if (EVP_CipherInit_ex(fresh.get(), cipher, nullptr, nullptr, nullptr, 0) != 1)
        {
            THROW_OPENSSL_ERROR("EVP_CipherInit_ex");
        }
        // Kept by the context across the key and IV of every later call.
        if (EVP_CIPHER_CTX_set_padding(fresh.get(), 0) != 1)
        {
            THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_set_padding");
        }
        context = std::move(fresh);
    }
    return context.get();
}

} // namespace

AESCipher::AESCipher()
    : Logger("AESCipher")
    , m_cipher(FetchedGcm())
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
    EVP_CIPHER_CTX* context = RunCipher(true, plaintext, output, key, iv);
    FinishCipher(true, context);
    std::string tag(TagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), tag.data()) !=
        1)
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
    EVP_CIPHER_CTX* context = RunCipher(false, ciphertext, output, key, iv);
    std::string expectedTag = tag;
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize),
                            expectedTag.data()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    FinishCipher(false, context);
}

void AESCipher::DecryptTagless(const Buffer& ciphertext, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv) const
{
    // GCM is a stream mode: the plaintext is complete after the update.
    RunCipher(false, ciphertext, output, key, iv);
}

EVP_CIPHER_CTX* AESCipher::RunCipher(bool encrypt, const Buffer& input, BasicMutableBuffer* output,
                                     const SecureString& key, const std::string& iv) const
{
    CheckSizes(key, iv);
    EVP_CIPHER_CTX* context = ThreadContext(m_cipher);
    // No cipher: the context keeps the one it was made with and only takes key, IV and direction.
    if (EVP_CipherInit_ex(context, nullptr, nullptr, AsBytes(key.data()), AsBytes(iv.data()),
                          encrypt ? 1 : 0) != 1)
    {
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptInit_ex" : "EVP_DecryptInit_ex");
    }
    if (input.GetSize() > output->GetSize())
    {
        THROW_EXCEPTION(
            CryptoException(encrypt ? "ctext buffer is too small" : "ptext buffer is too small"),
            input.GetSize(), output->GetSize());
    }
    const int length = boost::numeric_cast<int>(input.GetSize());
    int written = 0;
    if (length > 0 && EVP_CipherUpdate(context, AsBytes(output->GetData()), &written,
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
