#pragma once

#include "FileSystem/Auth/ShareAccess.h"
#include "Session/Authentication/UserCredentials.h"

#include <memory>

class UserCryptoConfig;

namespace Auth {

// The login of one filespace's user session: who is logged in, whether that user administers
// the filespace, and which shares the user reaches. Served by the user-session actors.
class UserSession
{
public:
    virtual ~UserSession() = default;

    // Logs the user in and returns the user's key material. Throws InvalidStateException
    // "Already logged in: <name>" while somebody is logged in. Below version 7 the credentials
    // open the user's keys (WrongCredentialsException when they do not, the same whether the
    // user is unknown or the secret wrong); from version 7 on the user is the one the identity
    // service logged the filespace in for.
    virtual std::shared_ptr<UserCryptoConfig> Login(const UserCredentials& credentials) = 0;
    // Ends the login, if any; with nobody logged in it still drops the session's registrations.
    virtual void Logout() = 0;
    // The shares the logged-in user reaches. Below version 7 throws LoggedOutUserException; from
    // version 7 on lists the shares of the keys the identity service holds.
    virtual ShareAccessList GetUserShares() const = 0;
    // Returns when the credentials prove administrator rights. Below version 7 throws
    // WrongCredentialsException "Insufficient privileges!" for a non-administrator, before the
    // credentials are looked at; from version 7 on the credentials' workspace access token must
    // be the logged-in member's, and a member who is no administrator gets
    // UnauthorizedException "Admin access required".
    virtual void CheckAdminPrivileges(const UserCredentials& credentials) const = 0;
    // Below version 7 whether the last logged-in user holds the filespace master key; from
    // version 7 on the identity service's administrator flag.
    virtual bool IsAdmin() const = 0;
};

} // namespace Auth
