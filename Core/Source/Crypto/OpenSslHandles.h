#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

// Owning pointers of the OpenSSL objects that the crypto layer creates, freed with the library's
// own calls on every path. A null pointer means creation failed.

template <auto FreeFunction>
struct OpenSslDeleter
{
    template <typename T>
    void operator()(T* object) const noexcept
    {
        FreeFunction(object);
    }
};

using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using PKeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;

// A new cipher context. Throws CryptoException "EVP_CIPHER_CTX_new failed: <error>".
CipherContextPtr NewCipherContext();

// The library's view of byte pointers.
inline const unsigned char* AsBytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

inline unsigned char* AsBytes(char* data)
{
    return reinterpret_cast<unsigned char*>(data);
}
