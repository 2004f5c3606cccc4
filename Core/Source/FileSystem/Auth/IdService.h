#pragma once

#include "FileSystem/Auth/PrincipalCryptoMap.h"

#include <memory>

class RSACryptoBase;
class RSACryptoHelper;
class UserCryptoConfig;

namespace Auth {

struct LoginEnvironmentData;

// The identity service of a filespace client: on whose behalf the client acts, with the user's
// key material and the RSA cryptos of the user's groups. Served by the identity-service actor.
class IdService
{
public:
    virtual ~IdService() = default;

    // Who is logged in; before a login the all-zero principal id, empty texts, false and two
    // empty optionals. Never throws.
    virtual LoginEnvironmentData GetLoginEnvironment() const = 0;

    // The user's key material built at the last login. Throws WrongCredentialsException before
    // a login.
    virtual std::shared_ptr<UserCryptoConfig> GetConfigCrypto() const = 0;

    // The RSA crypto of the user's private key. Throws WrongCredentialsException before a login.
    virtual std::shared_ptr<RSACryptoHelper> GetUserCrypto() const = 0;

    // A copy of the principal id -> crypto map (the cryptos are shared, not copied).
    virtual PrincipalCryptoMap GetPrincipalCryptos() = 0;

    // The crypto of the admin group, or empty when the user is not in it (or before the first
    // refresh).
    virtual std::shared_ptr<RSACryptoBase> GetAdminCrypto() = 0;
};

} // namespace Auth
