/*
 * Wraps one RSA helper and settles at construction whether it can decrypt. Encryption is passed
 * straight to the helper, while Decrypt checks the stored flag first.
 */
#include "ConfigManager/Client/ServerCryptoConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/RSACryptoHelper.h"

#include <utility>

namespace {

// A null pointer, or a helper of another class than RSACryptoHelper, fails the cast and counts as
// having no private key.
bool HoldsPrivateKey(const RSACryptoBase* crypto)
{
    const auto* helper = dynamic_cast<const RSACryptoHelper*>(crypto);
    return helper != nullptr && (helper->GetCapabilities() & RSACryptoHelper::CanDecrypt) != 0;
}

} // namespace

ServerCryptoConfig::ServerCryptoConfig(const std::string& publicKey, FilespaceVersion version)
    : m_crypto(MakeRsaCryptoHelperFromPublicKey(publicKey, version))
    , m_canDecrypt(false)
{}

// The flag is computed from m_crypto because the parameter has been moved from; this relies on
// m_crypto being declared before m_canDecrypt.
ServerCryptoConfig::ServerCryptoConfig(std::shared_ptr<const RSACryptoBase> crypto)
    : m_crypto(std::move(crypto))
    , m_canDecrypt(HoldsPrivateKey(m_crypto.get()))
{}

Tuple ServerCryptoConfig::EncryptToTuple(const ConstTuple& plaintext) const
{
    return RSACryptoBase::EncryptToTuple(*m_crypto, plaintext);
}

std::string ServerCryptoConfig::Encrypt(const std::string& text) const
{
    return m_crypto->Encrypt(text);
}

std::string ServerCryptoConfig::Decrypt(const std::string& block) const
{
    if (!m_canDecrypt)
    {
        THROW_EXCEPTION(InvalidStateException("The server crypto holds no private key"));
    }
    return m_crypto->Decrypt(block);
}
