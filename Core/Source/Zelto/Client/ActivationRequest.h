#pragma once

// What the link procedure hands to the activation of a filespace, and the login credentials the
// activation makes of it for the client's start.

#include "Common/BasicTypes/SecureString.h"
#include "Service/ServiceBase/UserTokens.h"
#include "Session/Authentication/CryptoCredentials.h"
#include "Session/Authentication/PrincipalKey.h"
#include "Session/Authentication/UserCredentials.h"
#include "Zelto/Client/LinkParams.h"

#include <string>
#include <vector>

// Copies of the link request's fields; every secret a secure text, wiped when released.
struct ActivationRequest
{
    Auth::PrincipalKey principal;
    FileSystemModeParam selection;
    // Owned by the link procedure; null for a link without mounting.
    const MountParams* mountParams = nullptr;
    Auth::CryptoCredentials crypto;
    UserTokens tokens;
    SecureString fsKey;
    std::vector<std::string> hubEndpoints;
};

// The principal as `login`, the link password (empty when there is none), the request's two
// tokens, filespace key and `crypto` fields.
Auth::UserCredentials MakeLoginCredentials(const ActivationRequest& request,
                                           const Auth::PrincipalKey& login,
                                           const SecureString* linkPassword);
