#pragma once

// The raw-library side of the authentication benchmarks: an RSA private key read from PEM text
// and OAEP (SHA-1) contexts over it, as our own RSA helper sets them up.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace RawRsa {

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// An empty pass phrase reads an unprotected key.
inline PKeyPtr ReadPrivateKey(const std::string& pem, const std::string& passphrase = {})
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                        passphrase.empty() ? nullptr
                                                           : const_cast<char*>(passphrase.c_str())),
                &EVP_PKEY_free);
    if (!key)
    {
        throw std::runtime_error("unreadable private key");
    }
    return key;
}

inline ContextPtr MakeRsaContext(EVP_PKEY* key, bool decrypt)
{
    ContextPtr context(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
    const bool ready = (decrypt ? EVP_PKEY_decrypt_init(context.get())
                                : EVP_PKEY_encrypt_init(context.get())) > 0 &&
                       EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) > 0 &&
                       EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) > 0;
    if (!ready)
    {
        throw std::runtime_error("no RSA context");
    }
    return context;
}

} // namespace RawRsa
