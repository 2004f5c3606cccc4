#pragma once

#include "Session/Authentication/CryptoCredentials.h"

#include <string>
#include <vector>

namespace Auth {

// What a complete web-service login to a filespace yields: the credentials of the filespace
// login (private key and common key Base64-encoded on one line) and where the filespace's hub
// is found.
struct FilespaceLoginResult
{
    CryptoCredentials credentials;
    std::string discoveryServiceEndpoint;
    std::vector<std::string> hubDataEndpoints;
};

} // namespace Auth
