#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <string>

// The user's key material for client-side encryption of setting values: what one client
// encrypts, every client of the filespace with the same user keys can decrypt. The key
// material itself and the encoding of the two texts belong to the implementation.
class UserCryptoConfig
{
public:
    virtual ~UserCryptoConfig() = default;

    // Encrypts the bytes; returns the first text of the encrypted form and puts the second into
    // `second`. Throws the crypto layer's CryptoException on failure.
    virtual std::string Encrypt(const std::string& plaintext, std::string& second) const = 0;

    // The bytes of the encrypted form (first, second). Throws CryptoException on failure.
    virtual std::string Decrypt(const std::string& first, const std::string& second) const = 0;

    // A copy of the first secret text of the key material (the workspace's common key), which
    // also keys the names in direct links.
    virtual SecureString GetFirstSecureText() const = 0;
};
