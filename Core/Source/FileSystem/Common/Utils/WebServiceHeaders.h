#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <optional>
#include <string>

// Served by an actor that knows the per-user values of a web-service request: the bearer token
// and the client certificate. Callers await both before each request (see FetchParams).
class WebServiceHeaders
{
public:
    virtual ~WebServiceHeaders() = default;

    // The token that the next request sends as its bearer token ("Authorization: Bearer ...");
    // may be empty. Throws what the token source throws when no token can be had.
    virtual SecureString GetAuthorizationToken() = 0;

    // A certificate (its bytes) that the request sends Base64-encoded in "X-Certificate", or none.
    virtual std::optional<std::string> GetCertificate() const = 0;
};
