#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/PrincipalKey.h"

namespace Auth {

// What a user logs in or is created with: the principal's key and its secret (a password, or a
// single sign-on token or key), and the workspace access token that proves administrator rights
// on a filespace of version 7 or later. The secrets are wiped when the credentials go.
struct UserCredentials
{
    PrincipalKey key;
    SecureString secret;
    SecureString workspaceAccessToken{};
};

} // namespace Auth
