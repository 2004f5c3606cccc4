/*
 * Fills in the base class's two share-value hooks by passing key and tuple unchanged to static RSA
 * functions, keeping no state.
 */
#include "FileSystem/Auth/AccessManager.h"

#include "Crypto/RSACryptoBase.h"

namespace Auth {

AccessManager::~AccessManager() = default;

Tuple AccessManager::EncryptShareValue(const RSACryptoBase& key, const ConstTuple& plain) const
{
    return RSACryptoBase::EncryptToTuple(key, plain);
}

Tuple AccessManager::DecryptShareValue(const RSACryptoBase& key, const ConstTuple& stored) const
{
    return RSACryptoBase::DecryptFromTuple(key, stored);
}

} // namespace Auth
