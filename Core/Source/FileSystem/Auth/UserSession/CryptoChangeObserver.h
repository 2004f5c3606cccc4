#pragma once

#include "FileSystem/Auth/PrincipalCryptoMap.h"

namespace Auth {

// Told by the identity service when a refresh changed the set of principal cryptos.
class CryptoChangeObserver
{
public:
    virtual ~CryptoChangeObserver() = default;

    // The complete new set; each observer receives its own copy.
    virtual void OnPrincipalCryptosChanged(const PrincipalCryptoMap& cryptos) = 0;
};

} // namespace Auth
