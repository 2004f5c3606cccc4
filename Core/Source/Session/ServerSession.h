#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/SecureString.h"

#include <string>

// Served by the hub session actor ("ServerSession"). For now only what the service proxies ask
// of it; the logins join it with the session itself.
class ServerSession
{
public:
    virtual ~ServerSession() = default;
    // The current hub session token; empty before the first login.
    virtual std::string GetSessionToken() const = 0;
    // The single sign-on token of the current hub session; empty when the session was not opened
    // by a single sign-on login. Sessions that keep none throw NotImplementedException.
    virtual SecureString GetSsoToken() const { THROW_EXCEPTION(NotImplementedException()); }
};
