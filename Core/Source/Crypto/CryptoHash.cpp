/*
 * Computes one-shot digests through OpenSSL's EVP interface, with a shared SHA-512 description
 * built on first use.
 */
#include "Crypto/CryptoHash.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Crypto/CryptoException.h"

const CryptoHash& CryptoHash::Sha512()
{
    static const CryptoHash hash("SHA512", EVP_sha512(), 64);
    return hash;
}

SecureString CryptoHash::Digest(std::string_view data) const
{
    SecureString digest(static_cast<std::size_t>(m_size), '\0');
    unsigned int length = 0;
    // The library writes before the length is compared, so m_size must be the digest's true output
    // size.
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, m_digest, nullptr) != 1 ||
        length != static_cast<unsigned int>(m_size))
    {
        THROW_EXCEPTION(CryptoException("HASH_" + m_name + " failed"));
    }
    return digest;
}
