#pragma once

#include "FileSystem/Auth/LoggedInUser.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include <memory>

namespace Auth {

// What the user session tells about the logged-in user. Served by the user-session actors.
class SessionInfoProvider
{
public:
    virtual ~SessionInfoProvider() = default;

    // The logged-in user. Throws LoggedOutUserException "There's no logged in user!" when nobody
    // is logged in.
    virtual std::shared_ptr<LoggedInUser> GetLoggedInUser() const = 0;
    // The user's key material; empty when the user has none. Throws LoggedOutUserException as
    // above.
    virtual std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const = 0;
    // The logged-in user's principal. Throws LoggedOutUserException as above.
    virtual Principal GetPrincipal() const = 0;
};

} // namespace Auth
