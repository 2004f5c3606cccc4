#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Service/ServiceBase/UserTokens.h"

#include <string>

// The hub's session service as its client sees it: each operation opens a hub session with the
// client's tokens and returns the session token that the client's other requests then carry.
// Served by SessionProxy.
class SessionProxyBase
{
public:
    virtual ~SessionProxyBase() = default;
    // Presents one token (the access token). Returns the session token, empty when the hub's
    // answer carries none.
    virtual std::string Login(const SecureString& token) = 0;
    // Presents both tokens of the pair, in their order; both are sent even when empty. Returns
    // the session token, empty when the hub's answer carries none.
    virtual std::string LegacyLogin(const UserTokens& tokens) = 0;
};
