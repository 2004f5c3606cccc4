#pragma once

#include <string>

// Served by the hub session actor ("ServerSession"). For now only what the service proxies ask
// of it; the logins join it with the session itself.
class ServerSession
{
public:
    virtual ~ServerSession() = default;
    // The current hub session token; empty before the first login.
    virtual std::string GetSessionToken() const = 0;
};
