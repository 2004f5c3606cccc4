#pragma once

#include "FileSystem/Auth/Principal.h"

#include <memory>
#include <string>

class UserCryptoConfig;

namespace Auth {

// The user logged in to a session: its principal and its key material (its own RSA key and the
// filespace secrets it holds), shared by the session and its readers.
struct LoggedInUser
{
    Principal principal;
    std::shared_ptr<UserCryptoConfig> cryptoConfig;
};

// The text of a logged-in user in log lines and messages: its name.
inline const std::string& LoggedInUserToString(const LoggedInUser& user)
{
    return user.principal.key.name;
}

} // namespace Auth
