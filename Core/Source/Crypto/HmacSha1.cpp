#include "Crypto/HmacSha1.h"

#include "Crypto/OpenSslError.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace {

using MacContextPtr = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// The context every HMAC of this thread runs through, set to SHA-1 once. The one-shot call looks
// up the MAC and the digest and builds a context for every name it hashes, which costs several
// times the hash of a short name.
EVP_MAC_CTX* ThreadContext()
{
    static EVP_MAC* const mac = [] {
        EVP_MAC* fetched = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        if (fetched == nullptr)
        {
            THROW_OPENSSL_ERROR("HMAC");
        }
        return fetched;
    }();
    thread_local MacContextPtr context(nullptr, &EVP_MAC_CTX_free);
    if (!context)
    {
        MacContextPtr fresh(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
        char digest[] = OSSL_DIGEST_NAME_SHA1;
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
        if (!fresh || EVP_MAC_CTX_set_params(fresh.get(), params) != 1)
        {
            THROW_OPENSSL_ERROR("HMAC");
        }
        context = std::move(fresh);
    }
    return context.get();
}

} // namespace

MutableBuffer HmacSha1(const Buffer& data, const std::string& key)
{
    // The limits of the library's older one-shot call stay part of the contract.
    static_cast<void>(boost::numeric_cast<int>(key.size()));
    static_cast<void>(boost::numeric_cast<int>(data.GetSize()));
    EVP_MAC_CTX* context = ThreadContext();
    MutableBuffer digest(EVP_MAX_MD_SIZE);
    std::size_t digestLength = 0;
    // The key is set on every call, which starts the MAC afresh whatever an earlier call left.
    // OpenSSL refuses an empty key here where the one-shot call took it; a key of one zero byte
    // is the same HMAC key, as HMAC pads every key with zeros to the block size.
    static const unsigned char zeroKey[1] = {0};
    const auto* keyBytes =
        key.empty() ? zeroKey : reinterpret_cast<const unsigned char*>(key.data());
    const std::size_t keyLength = key.empty() ? 1 : key.size();
    if (EVP_MAC_init(context, keyBytes, keyLength, nullptr) != 1 ||
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(data.GetBegin()),
                       data.GetSize()) != 1 ||
        EVP_MAC_final(context, reinterpret_cast<unsigned char*>(digest.GetData()), &digestLength,
                      digest.GetSize()) != 1)
    {
        THROW_OPENSSL_ERROR("HMAC");
    }
    digest.SetBufferSize(digestLength);
    return digest;
}
