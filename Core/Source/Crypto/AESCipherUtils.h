#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <cstddef>
#include <string>

// Operations on key material received from the web service. Stateless and thread-safe.
class AESCipherUtils
{
public:
    static constexpr std::size_t UnwrappedKeySize = 32;
    static constexpr std::size_t WrappedKeySize = UnwrappedKeySize + 8;

    // AES key unwrap (RFC 3394, default initial value A6A6A6A6A6A6A6A6) of a 40-byte wrapped key
    // under a key-encryption key of 16, 24 or 32 bytes; returns the 32-byte key.
    // Throws CryptoException "AES_set_decrypt_key failed: <reason>" for a key-encryption key of
    // another size, and "AES_unwrap_key failed: <reason>" when the wrapped key is not 40 bytes
    // or its integrity check fails (wrong key-encryption key, damaged input).
    static SecureString AesUnwrap(const SecureString& keyEncryptionKey,
                                  const std::string& wrappedKey);

    // AES-256-GCM decryption of a blob laid out as IV (ivLength bytes), ciphertext and tag
    // (tagLength bytes); the tag is always verified. Returns the plaintext, as long as the
    // ciphertext. Throws CryptoException "Invalid encrypted data length" when the blob is shorter
    // than IV and tag, "EVP_DecryptFinal_ex failed: <error>" when the tag does not match (wrong
    // key, changed bytes), and for a key that is not 32 bytes, an IV length below 1 or a tag
    // length outside 4 to 16.
    static SecureString DecryptGcm256(const SecureString& key, const std::string& blob,
                                      int ivLength, int tagLength);
};
