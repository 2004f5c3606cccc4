#include "Crypto/RSACipher.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/BioBox.h"
#include "Crypto/OpenSslError.h"
#include "Crypto/Pbes2PrivateKey.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// The override of the key making; read without the lock only to skip it when none is set.
std::mutex keyMakingMutex;
std::atomic<RsaKeyMakingOverride*> keyMakingOverride{nullptr};

constexpr int Pkcs1Overhead = 11;
constexpr int OaepOverhead = 42;

// Hands the passphrase (userData: a SecureString, or null for none) to the library, at most as
// many bytes as its buffer holds and without a terminator. Without a passphrase, or with an empty
// one, it returns -1: the library takes 0 as an empty passphrase and would write or open a key
// "protected" by nothing; -1 makes it fail instead (and it never prompts on a terminal).
int PassphraseCallback(char* buffer, int size, int /*rwflag*/, void* userData)
{
    const auto* passphrase = static_cast<const SecureString*>(userData);
    if (passphrase == nullptr || passphrase->empty() || size <= 0)
    {
        return -1;
    }
    const std::size_t count = std::min(passphrase->size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, passphrase->data(), count);
    return static_cast<int>(count);
}

// Reads an RSA private key; null when the text is not one or cannot be opened with the
// passphrase (the library's error stays queued).
PKeyPtr ReadPrivateKey(const std::string& text, const SecureString* passphrase)
{
    PKeyPtr key;
    std::optional<PKeyPtr> opened;
    // The library's reader takes what is protected by other schemes, and an empty passphrase,
    // which it refuses.
    if (passphrase != nullptr && !passphrase->empty())
    {
        opened = OpenPbes2PrivateKey(text, *passphrase);
    }
    if (opened)
    {
        key = std::move(*opened);
    }
    else
    {
        BioBox bio(text);
        key.reset(PEM_read_bio_PrivateKey(bio.Get(), nullptr, PassphraseCallback,
                                          const_cast<SecureString*>(passphrase)));
    }
    if (key && !EVP_PKEY_is_a(key.get(), "RSA"))
    {
        ERR_raise_data(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY, "not an RSA key");
        key.reset();
    }
    return key;
}

// Encryption and signing write exactly the key size.
void CheckOutputSize(const BasicMutableBuffer* output, int keySize)
{
    if (output->GetSize() < static_cast<std::size_t>(keySize))
    {
        THROW_EXCEPTION(CryptoException("Ciphertext buffer is too small"), output->GetSize(),
                        keySize);
    }
}

} // namespace

RSACipher::RSACipher(int keyBits)
{
    PKeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // The library's default public exponent is 65537.
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), keyBits) <= 0 ||
        EVP_PKEY_generate(context.get(), &key) <= 0)
    {
        THROW_OPENSSL_ERROR("RSA_generate_key_ex");
    }
    m_key.reset(key);
    m_hasPrivateKey = true;
}

RSACipher::RSACipher(const PublicKey& publicKey)
{
    BioBox bio(publicKey.text);
    m_key.reset(PEM_read_bio_PUBKEY(bio.Get(), nullptr, PassphraseCallback, nullptr));
    if (m_key && !EVP_PKEY_is_a(m_key.get(), "RSA"))
    {
        ERR_raise_data(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY, "not an RSA key");
        m_key.reset();
    }
    if (!m_key)
    {
        THROW_OPENSSL_ERROR("PEM_read_bio_RSA_PUBKEY");
    }
}

RSACipher::RSACipher(const PrivateKey& privateKey)
    : m_key(ReadPrivateKey(privateKey.text, nullptr))
    , m_hasPrivateKey(true)
{
    if (!m_key)
    {
        THROW_OPENSSL_ERROR("PEM_read_bio_RSAPrivateKey");
    }
}

RSACipher::RSACipher(const PrivateKey& privateKey, const SecureString& passphrase)
    : m_key(ReadPrivateKey(privateKey.text, &passphrase))
    , m_hasPrivateKey(true)
{
    if (!m_key)
    {
        ERR_clear_error();
        THROW_EXCEPTION(WrongCredentialsException());
    }
}

std::string RSACipher::WritePublicKey() const
{
    if (!m_key)
    {
        THROW_EXCEPTION(CryptoException("Keypair is not set"));
    }
    BioBox bio;
    if (PEM_write_bio_PUBKEY(bio.Get(), m_key.get()) != 1)
    {
        THROW_OPENSSL_ERROR("PEM_write_bio_RSA_PUBKEY");
    }
    const MutableBuffer pem = bio.ReadAll();
    return std::string(pem.GetBegin(), pem.GetSize());
}

std::string RSACipher::WritePrivateKey(const SecureString* passphrase) const
{
    if (!m_key || !m_hasPrivateKey)
    {
        THROW_EXCEPTION(CryptoException("Keypair is not set."));
    }
    BioBox bio;
    if (passphrase == nullptr)
    {
        if (PEM_write_bio_PKCS8PrivateKey(bio.Get(), m_key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr) != 1)
        {
            THROW_OPENSSL_ERROR("PEM_write_bio_PKCS8PrivateKey");
        }
    }
    else
    {
        WriteProtectedPrivateKey(bio, *passphrase);
    }
    MutableBuffer pem = bio.ReadAll();
    std::string text(pem.GetBegin(), pem.GetSize());
    WipeMemory(pem.GetData(), pem.GetSize());
    return text;
}

void RSACipher::WriteProtectedPrivateKey(BioBox& bio, const SecureString& passphrase) const
{
    // The library's own protected writer would use its default of 2048 PBKDF2 rounds, which a
    // stolen record gives up to a guessing attack quickly; the structure is built here with the
    // same scheme (PBES2, AES-256-CBC, HMAC-SHA-256) and a count of our choosing, which every
    // PKCS#8 reader takes from the key itself, and sealed with the project's faster PBKDF2
    // (Crypto/Pbes2PrivateKey.h) into the bytes the library's sealing makes.
    if (passphrase.empty())
    {
        THROW_EXCEPTION(CryptoException("PEM_write_bio_PKCS8PrivateKey failed: an empty "
                                        "passphrase protects nothing"));
    }
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(m_key.get()), &PKCS8_PRIV_KEY_INFO_free);
    int rounds = PrivateKeyPbkdf2Iterations;
    if (keyMakingOverride.load() != nullptr)
    {
        const std::lock_guard lock(keyMakingMutex);
        if (const RsaKeyMakingOverride* keyMaking = keyMakingOverride.load())
        {
            rounds = keyMaking->PrivateKeyPbkdf2Rounds();
        }
    }
    std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> scheme(
        PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), rounds, nullptr, 0, nullptr, NID_hmacWithSHA256),
        &X509_ALGOR_free);
    if (!info || !scheme)
    {
        THROW_OPENSSL_ERROR("PEM_write_bio_PKCS8PrivateKey");
    }
    const X509SigPtr encrypted = SealPbes2PrivateKey(*info, *scheme, passphrase);
    if (!encrypted)
    {
        THROW_OPENSSL_ERROR("PEM_write_bio_PKCS8PrivateKey");
    }
    if (PEM_write_bio_PKCS8(bio.Get(), encrypted.get()) != 1)
    {
        THROW_OPENSSL_ERROR("PEM_write_bio_PKCS8PrivateKey");
    }
}

PKeyContextPtr RSACipher::NewKeyContext() const
{
    PKeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    if (!context)
    {
        THROW_OPENSSL_ERROR("EVP_PKEY_CTX_new_from_pkey");
    }
    return context;
}

namespace {

// Sets the padding (and for OAEP its SHA-1 digests, which the stored blocks were made with).
bool SetEncryptionPadding(EVP_PKEY_CTX* context, RsaEncryptionPadding padding)
{
    if (EVP_PKEY_CTX_set_rsa_padding(context, RSACipher::GetRsaEncryptionPadding(padding)) <= 0)
    {
        return false;
    }
    if (padding == RsaEncryptionPadding::Oaep)
    {
        return EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1()) > 0 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha1()) > 0;
    }
    return true;
}

} // namespace

MemRange RSACipher::PublicEncrypt(const Buffer& plaintext, BasicMutableBuffer* output,
                                  RsaEncryptionPadding padding) const
{
    if (plaintext.GetSize() > static_cast<std::size_t>(GetMaxBytesDecrypted(padding)))
    {
        THROW_EXCEPTION(CryptoException("Plaintext size too big."), plaintext.GetSize());
    }
    const int keySize = GetKeySize();
    CheckOutputSize(output, keySize);
    boost::numeric_cast<int>(plaintext.GetSize());

    const PKeyContextPtr context = NewKeyContext();
    std::size_t written = output->GetSize();
    // An empty plaintext still needs a valid pointer.
    const unsigned char empty = 0;
    const unsigned char* input = plaintext.GetSize() > 0 ? AsBytes(plaintext.GetBegin()) : &empty;
    if (EVP_PKEY_encrypt_init(context.get()) <= 0 ||
        !SetEncryptionPadding(context.get(), padding) ||
        EVP_PKEY_encrypt(context.get(), AsBytes(output->GetData()), &written, input,
                         plaintext.GetSize()) <= 0)
    {
        THROW_OPENSSL_ERROR("RSA_public_encrypt");
    }
    return MemRange(output->GetData(), written);
}

MemRange RSACipher::PrivateDecrypt(const Buffer& ciphertext, BasicMutableBuffer* output,
                                   RsaEncryptionPadding padding) const
{
    const int keySize = GetKeySize();
    if (ciphertext.GetSize() > static_cast<std::size_t>(keySize))
    {
        THROW_EXCEPTION(CryptoException("Ciphertext size too big."), ciphertext.GetSize());
    }
    boost::numeric_cast<int>(ciphertext.GetSize());
    if (output->GetSize() < static_cast<std::size_t>(GetMaxBytesDecrypted(padding)))
    {
        THROW_EXCEPTION(CryptoException("Plaintext buffer is too small"), output->GetSize());
    }
    if (!m_hasPrivateKey)
    {
        THROW_EXCEPTION(CryptoException("RSA_private_decrypt failed: no private key"));
    }

    const PKeyContextPtr context = NewKeyContext();
    // The library may use the whole key size while removing the padding; the plaintext passes
    // through a wiped scratch block of that size.
    SecureString scratch(static_cast<std::size_t>(keySize), '\0');
    std::size_t written = scratch.size();
    if (EVP_PKEY_decrypt_init(context.get()) <= 0 ||
        !SetEncryptionPadding(context.get(), padding) ||
        EVP_PKEY_decrypt(context.get(), AsBytes(scratch.data()), &written,
                         AsBytes(ciphertext.GetBegin()), ciphertext.GetSize()) <= 0)
    {
        THROW_OPENSSL_ERROR("RSA_private_decrypt");
    }
    std::memcpy(output->GetData(), scratch.data(), written);
    return MemRange(output->GetData(), written);
}

MemRange RSACipher::Sign(const Buffer& data, BasicMutableBuffer* output,
                         RsaSigningPadding padding) const
{
    const int keySize = GetKeySize();
    CheckOutputSize(output, keySize);
    const int signingPadding = GetRsaSigningPadding(padding);

    const DigestContextPtr digest(EVP_MD_CTX_new());
    if (!digest)
    {
        THROW_OPENSSL_ERROR("EVP_MD_CTX_new");
    }
    EVP_PKEY_CTX* keyContext = nullptr; // owned by the digest context
    if (!m_hasPrivateKey ||
        EVP_DigestSignInit(digest.get(), &keyContext, EVP_sha256(), nullptr, m_key.get()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DigestSignInit");
    }
    if (EVP_PKEY_CTX_set_rsa_padding(keyContext, signingPadding) <= 0)
    {
        THROW_OPENSSL_ERROR("EVP_PKEY_CTX_set_rsa_padding");
    }
    if (EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_MAX) <= 0)
    {
        THROW_OPENSSL_ERROR("EVP_PKEY_CTX_set_rsa_pss_saltlen");
    }
    if (EVP_DigestSignUpdate(digest.get(), data.GetBegin(), data.GetSize()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DigestSignUpdate");
    }
    std::size_t written = output->GetSize();
    if (EVP_DigestSignFinal(digest.get(), AsBytes(output->GetData()), &written) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_DigestSignFinal");
    }
    return MemRange(output->GetData(), written);
}

int RSACipher::GetMaxBytesDecrypted(RsaEncryptionPadding padding) const
{
    const int overhead = padding == RsaEncryptionPadding::Oaep ? OaepOverhead : Pkcs1Overhead;
    GetRsaEncryptionPadding(padding);
    return GetKeySize() - overhead;
}

int RSACipher::GetKeySize() const
{
    return EVP_PKEY_get_size(m_key.get());
}

int RSACipher::GetRsaEncryptionPadding(RsaEncryptionPadding padding)
{
    switch (padding)
    {
    case RsaEncryptionPadding::Pkcs1:
        return RSA_PKCS1_PADDING;
    case RsaEncryptionPadding::Oaep:
        return RSA_PKCS1_OAEP_PADDING;
    }
    THROW_EXCEPTION(AssertionFailedException("Unknown padding"), static_cast<int>(padding));
}

int RSACipher::GetRsaSigningPadding(RsaSigningPadding padding)
{
    switch (padding)
    {
    case RsaSigningPadding::Pss:
        return RSA_PKCS1_PSS_PADDING;
    }
    THROW_EXCEPTION(AssertionFailedException("Unknown signing padding"), static_cast<int>(padding));
}

void RSACipher::VerifyPassphrase(const SecureString& passphrase, const std::string& privateKey)
{
    if (!ReadPrivateKey(privateKey, &passphrase))
    {
        THROW_OPENSSL_ERROR("PEM_read_bio_RSAPrivateKey");
    }
}

std::unique_ptr<RSACipher> MakeRsaCipher()
{
    if (keyMakingOverride.load() != nullptr)
    {
        const std::lock_guard lock(keyMakingMutex);
        if (RsaKeyMakingOverride* keyMaking = keyMakingOverride.load())
        {
            if (std::unique_ptr<RSACipher> pair = keyMaking->NextPair())
            {
                return pair;
            }
        }
    }
    return std::make_unique<RSACipher>(2048);
}

RsaKeyMakingOverride* SetRsaKeyMakingOverride(RsaKeyMakingOverride* keyMaking)
{
    const std::lock_guard lock(keyMakingMutex);
    return keyMakingOverride.exchange(keyMaking);
}
