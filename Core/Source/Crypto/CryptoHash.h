#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <openssl/evp.h>

#include <string>
#include <string_view>
#include <utility>

// A digest description: its name, the OpenSSL digest and its size in bytes. Used by the
// password-based key derivation and the challenge-response logins.
class CryptoHash
{
public:
    // The text types the hash functions accept: a plain string, or one over the wiping allocator
    // of SecureString for secret input.
    template <typename Allocator>
    using Hashable = std::basic_string<char, std::char_traits<char>, Allocator>;

    CryptoHash(std::string name, const EVP_MD* digest, int size)
        : m_name(std::move(name))
        , m_digest(digest)
        , m_size(size)
    {}

    const std::string& GetName() const { return m_name; }
    const EVP_MD* GetDigest() const { return m_digest; }
    int GetSize() const { return m_size; }

    // The digest of the data, GetSize() bytes, in a wiping string since callers digest secrets.
    // Throws CryptoException "HASH_<name> failed" when the library fails.
    SecureString Digest(std::string_view data) const;

    // SHA-512: name "SHA512", size 64. Lives for the whole process.
    static const CryptoHash& Sha512();

private:
    std::string m_name;
    const EVP_MD* m_digest;
    int m_size;
};
