#include "ConfigManager/Client/ServerCryptoConfig.h"

#include "Crypto/RSACryptoHelper.h"

#include <utility>

ServerCryptoConfig::ServerCryptoConfig(const std::string& publicKey, FilespaceVersion version)
    : m_crypto(MakeRsaCryptoHelperFromPublicKey(publicKey, version))
{}

ServerCryptoConfig::ServerCryptoConfig(std::shared_ptr<const RSACryptoBase> crypto)
    : m_crypto(std::move(crypto))
{}

Tuple ServerCryptoConfig::EncryptToTuple(const ConstTuple& plaintext) const
{
    return RSACryptoBase::EncryptToTuple(*m_crypto, plaintext);
}
