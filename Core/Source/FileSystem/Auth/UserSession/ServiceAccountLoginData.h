#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <string>

namespace Auth {

// A service account's login: its workspace, its bearer token (the token up to its second colon),
// its wrapped account key and the secret that unwraps it (the token after its second colon).
struct ServiceAccountLoginData
{
    std::string workspaceId;
    SecureString accessToken;
    std::string eAccountKeyByServiceIdentitySecretKey;
    SecureString secret;
};

} // namespace Auth
