#pragma once

#include <string>

// Told by the hub session ("ServerSession") the session token of each new login; a service proxy
// that observes it writes the token into every later request.
class SessionTokenObserver
{
public:
    virtual ~SessionTokenObserver() = default;
    virtual void OnSessionTokenChanged(const std::string& token) = 0;
};
