#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Crypto/CryptoHash.h"

#include <string>

// PBKDF2 (RFC 8018) with HMAC over one hash: the password-based key derivation of the web
// service's key chain and of the challenge-response logins. Stateless after construction and
// thread-safe.
class Pbkdf2
{
public:
    // The hash must outlive the object (the CryptoHash singletons live for the whole process).
    explicit Pbkdf2(const CryptoHash& hash)
        : m_hash(hash)
    {}

    // keyLength bytes derived from the secret and the salt with `iterations` rounds; a keyLength
    // of -1 means the hash's digest size. Throws InvalidArgumentException "Invalid PBKDF2 key
    // length" for any other keyLength below 1, and CryptoException "PKCS5_PBKDF2_HMAC_<hash
    // name> failed" when the library refuses (an iteration count below 1, among others).
    SecureString Digest(const CryptoHash::Hashable<SecureAllocator<char>>& secret,
                        const std::string& salt, int iterations, int keyLength) const;

private:
    const CryptoHash& m_hash;
};
