/*
 * Gets the admin group's key from the identity service and wraps it in an object that decrypts
 * tuples of encrypted blocks.
 */
#include "FileSystem/Common/AdminCryptoConfig.h"

#include "Actors/Actor.h"
#include "Crypto/RSACryptoBase.h"
#include "FileSystem/Auth/IdService.h"

#include <utility>

AdminCryptoConfig::AdminCryptoConfig(std::shared_ptr<RSACryptoBase> crypto)
    : crypto(std::move(crypto))
{}

Tuple AdminCryptoConfig::Decrypt(const ConstTuple& blocks) const
{
    // The key is dereferenced unchecked, so the constructor needs a non-null one;
    // GetAdminCryptoConfig returns before constructing when none was found.
    return RSACryptoBase::DecryptFromTuple(*crypto, blocks);
}

std::unique_ptr<AdminCryptoConfig> GetAdminCryptoConfig(ActorRef idService)
{
    std::shared_ptr<RSACryptoBase> crypto = Auth::FindAdminCrypto(
        Actor::AwaitCallAtCurrentPriority(idService, &Auth::IdService::GetPrincipalCryptos));
    if (!crypto)
    {
        return nullptr;
    }
    return std::make_unique<AdminCryptoConfig>(std::move(crypto));
}
