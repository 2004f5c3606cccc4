#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/PrincipalKey.h"

namespace Auth {

// What a user logs in or is created with: the principal's key and its secret (a password, or a
// single sign-on token or key). The secret is wiped when the credentials go.
struct UserCredentials
{
    PrincipalKey key;
    SecureString secret;
};

} // namespace Auth
