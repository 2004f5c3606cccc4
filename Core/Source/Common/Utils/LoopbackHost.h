#pragma once

// Plain HTTP is allowed only to this machine: a bearer token sent in the clear must not leave it.

#include <string>

// Whether the URL host names this machine by one of the forms the web-service clients accept
// over plain HTTP: "127.0.0.1", "::1" or "localhost".
inline bool IsLoopbackHostName(const std::string& host)
{
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}
