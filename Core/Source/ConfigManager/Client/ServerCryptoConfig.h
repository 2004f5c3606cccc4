#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/RSACryptoBase.h"

#include <memory>
#include <string>

// The hub's RSA public-key configuration of a filespace: what a client encrypts with it, only
// the hub can read. Immutable; thread-safe.
class ServerCryptoConfig
{
public:
    // Over the hub's PEM public key, with the padding of the filespace version. Throws
    // CryptoException for a key that cannot be read.
    ServerCryptoConfig(const std::string& publicKey, FilespaceVersion version);

    // Over an RSA helper of the hub's key.
    // REQUIRES: crypto is not null.
    explicit ServerCryptoConfig(std::shared_ptr<const RSACryptoBase> crypto);

    // The bytes of `plaintext` encrypted for the hub: one element per RSA block
    // (RSACryptoBase::EncryptToTuple). Throws CryptoException.
    Tuple EncryptToTuple(const ConstTuple& plaintext) const;

private:
    std::shared_ptr<const RSACryptoBase> m_crypto;
};
