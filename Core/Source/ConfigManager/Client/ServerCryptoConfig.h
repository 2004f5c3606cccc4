#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/RSACryptoBase.h"

#include <memory>
#include <string>

// The hub's RSA public-key configuration of a filespace: what a client encrypts with it, only
// the hub can read. The hub's own configuration holds the private key too and can decrypt.
// Immutable; thread-safe.
class ServerCryptoConfig
{
public:
    // Over the hub's PEM public key, with the padding of the filespace version. Throws
    // CryptoException for a key that cannot be read.
    ServerCryptoConfig(const std::string& publicKey, FilespaceVersion version);

    // Over an RSA helper of the hub's key; it decrypts when it is an RSACryptoHelper holding the
    // private key.
    // REQUIRES: crypto is not null.
    explicit ServerCryptoConfig(std::shared_ptr<const RSACryptoBase> crypto);

    // The bytes of `plaintext` encrypted for the hub: one element per RSA block
    // (RSACryptoBase::EncryptToTuple). Throws CryptoException.
    Tuple EncryptToTuple(const ConstTuple& plaintext) const;

    // The text encrypted for the hub as one RSA block, in Base64 text (RSACryptoBase::Encrypt).
    // Throws CryptoException for a text longer than one block.
    std::string Encrypt(const std::string& text) const;

    // Whether the configuration holds the hub's private key, which Decrypt needs.
    bool CanDecrypt() const { return m_canDecrypt; }

    // The text of one block that Encrypt made. Throws InvalidStateException without the private
    // key and CryptoException for a block that does not decrypt under it.
    std::string Decrypt(const std::string& block) const;

private:
    std::shared_ptr<const RSACryptoBase> m_crypto;
    bool m_canDecrypt;
};
