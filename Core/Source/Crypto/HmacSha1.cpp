#include "Crypto/HmacSha1.h"

#include "Common/BasicTypes/SecureString.h"
#include "Crypto/OpenSslError.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace {

using MacContextPtr = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// The context every HMAC of this thread runs through, set to SHA-1 once, and the key it was last
// keyed with. The one-shot call looks up the MAC and the digest and builds a context for every
// name it hashes, which costs several times the hash of a short name; keying costs about half of
// what is left, and the names of one directory all hash under the directory's key.
struct ThreadMac
{
    MacContextPtr context{nullptr, &EVP_MAC_CTX_free};
    // Wiped when it changes and when the thread ends; the context holds the same secret in its
    // keyed digest states anyway.
    SecureString key;
    bool keyed = false;
};

ThreadMac& ThreadContext()
{
    static EVP_MAC* const mac = [] {
        EVP_MAC* fetched = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        if (fetched == nullptr)
        {
            THROW_OPENSSL_ERROR("HMAC");
        }
        return fetched;
    }();
    thread_local ThreadMac thread;
    if (!thread.context)
    {
        MacContextPtr fresh(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
        char digest[] = OSSL_DIGEST_NAME_SHA1;
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
        if (!fresh || EVP_MAC_CTX_set_params(fresh.get(), params) != 1)
        {
            THROW_OPENSSL_ERROR("HMAC");
        }
        thread.context = std::move(fresh);
    }
    return thread;
}

// Starts the MAC afresh under the key, whatever an earlier call left in the context. Under the
// key of the call before, the context restarts from its keyed state; the comparison takes the
// same time wherever the keys differ.
bool StartMac(ThreadMac& thread, const unsigned char* key, std::size_t length)
{
    if (thread.keyed && thread.key.size() == length &&
        CRYPTO_memcmp(thread.key.data(), key, length) == 0)
    {
        return EVP_MAC_init(thread.context.get(), nullptr, 0, nullptr) == 1;
    }
    thread.keyed = false;
    if (EVP_MAC_init(thread.context.get(), key, length, nullptr) != 1)
    {
        return false;
    }
    thread.key.assign(reinterpret_cast<const char*>(key), length);
    thread.keyed = true;
    return true;
}

} // namespace

MutableBuffer HmacSha1(const Buffer& data, const std::string& key)
{
    return HmacSha1(data, Buffer(key.data(), key.size()));
}

MutableBuffer HmacSha1(const Buffer& data, const Buffer& key)
{
    // The limits of the library's older one-shot call stay part of the contract.
    static_cast<void>(boost::numeric_cast<int>(key.GetSize()));
    static_cast<void>(boost::numeric_cast<int>(data.GetSize()));
    ThreadMac& thread = ThreadContext();
    EVP_MAC_CTX* context = thread.context.get();
    MutableBuffer digest(EVP_MAX_MD_SIZE);
    std::size_t digestLength = 0;
    // OpenSSL refuses an empty key here where the one-shot call took it; a key of one zero byte
    // is the same HMAC key, as HMAC pads every key with zeros to the block size.
    static const unsigned char zeroKey[1] = {0};
    const auto* keyBytes =
        key.GetSize() == 0 ? zeroKey : reinterpret_cast<const unsigned char*>(key.GetBegin());
    const std::size_t keyLength = key.GetSize() == 0 ? 1 : key.GetSize();
    if (!StartMac(thread, keyBytes, keyLength) ||
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(data.GetBegin()),
                       data.GetSize()) != 1 ||
        EVP_MAC_final(context, reinterpret_cast<unsigned char*>(digest.GetData()), &digestLength,
                      digest.GetSize()) != 1)
    {
        // Keyed afresh next time: nothing of a failed call is trusted.
        thread.keyed = false;
        THROW_OPENSSL_ERROR("HMAC");
    }
    digest.SetBufferSize(digestLength);
    return digest;
}
