#pragma once

#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Auth/UserCredentials.h"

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
    // "Already logged in: <name>" while somebody is logged in, WrongCredentialsException when
    // the credentials do not open the user's keys (the same whether the user is unknown or the
    // secret wrong).
    virtual std::shared_ptr<UserCryptoConfig> Login(const UserCredentials& credentials) = 0;
    // Ends the login, if any; with nobody logged in it still drops the session's registrations.
    virtual void Logout() = 0;
    // The shares the logged-in user reaches. Throws LoggedOutUserException.
    virtual ShareAccessList GetUserShares() const = 0;
    // Returns when the credentials are the logged-in administrator's. Throws
    // WrongCredentialsException "Insufficient privileges!" for a non-administrator, before the
    // credentials are looked at.
    virtual void CheckAdminPrivileges(const UserCredentials& credentials) const = 0;
    // Whether the last logged-in user holds the filespace master key.
    virtual bool IsAdmin() const = 0;
};

} // namespace Auth
