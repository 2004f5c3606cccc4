#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Service/ServiceBase/UserTokens.h"
#include "Session/Authentication/CryptoCredentials.h"
#include "Session/Authentication/PrincipalKey.h"

namespace Auth {

// What a user logs in or is created with. The identity provider of the key is also the login
// method: "sso" logs in with the token pair. The filespace's web-service credentials carry the
// workspace access token (crypto.token) that proves administrator rights on a filespace of
// version 7 or later. Every secret is a secure text: the credentials wipe them when they go, and
// so does every message or closure that holds a copy.
struct UserCredentials
{
    // The principal's name, identity provider and kind.
    PrincipalKey key;
    // The password (on a version 6 filespace with a single sign-on provider, the single sign-on
    // key the user session checks in its place).
    SecureString secret;
    UserTokens tokens{};
    SecureString filespaceKey{};
    CryptoCredentials crypto{};
};

} // namespace Auth
