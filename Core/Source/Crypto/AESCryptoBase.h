#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Crypto/EncryptedData.h"

#include <string>

// The key of one record encryption or decryption: the 32-byte key and the IV. An empty IV asks
// the encryption to draw a fresh one; a decryption needs the record's 12-byte IV.
struct AESCryptoKey
{
    SecureString key;
    std::string iv;
};

// The record cipher of components that keep encrypted values in metadata (key chains, private
// keys, settings, URLs): AES-256-GCM records without authentication tag, keyed name hashes and
// key generation. Holds no key: keys travel with every call. Implementations are thread-safe.
//
// The records are not authenticated (the stored layout has no tag): a changed ciphertext or a
// wrong key decrypts without an error to wrong bytes. Callers that need to detect that must
// check the plaintext themselves.
class AESCryptoBase
{
public:
    virtual ~AESCryptoBase() = default;

    // HMAC-SHA-1 under `key` of the text lowercased (Unicode simple lower-case mapping, each
    // ill-formed UTF-8 sequence becoming "?"): 20 bytes. Names that differ only in letter case
    // hash alike.
    virtual MutableBuffer HashText(const std::string& text, const std::string& key) const = 0;

    // Encrypts the text with key.key under key.iv, or under a fresh IV when key.iv is empty, and
    // returns the ciphertext with the IV used. Throws CryptoException (AESCipher::Encrypt).
    virtual EncryptedData EncryptString(const std::string& text, const AESCryptoKey& key) const = 0;
    virtual EncryptedData EncryptSecure(const SecureString& text,
                                        const AESCryptoKey& key) const = 0;

    // Decrypts a ciphertext with key.key and key.iv (the record's IV, as EncryptedData::FromString
    // gives it) without verifying anything. Throws CryptoException for a key or IV of the wrong
    // size or a failed library step.
    virtual std::string DecryptBlob(const MemRange& ciphertext, const AESCryptoKey& key) const = 0;
    virtual SecureString DecryptSecure(const MemRange& ciphertext,
                                       const AESCryptoKey& key) const = 0;
    // The same with the key and IV lent rather than copied into an AESCryptoKey (each copy of a
    // key is a wiped heap block, and a key chain decrypts two keys a level).
    virtual SecureString DecryptSecure(const MemRange& ciphertext, const SecureString& key,
                                       const std::string& iv) const
    {
        return DecryptSecure(ciphertext, AESCryptoKey{key, iv});
    }

    // 32 random bytes. Throws CryptoException "RAND_bytes failed: <error>".
    virtual SecureString GenerateKey() const = 0;
};
