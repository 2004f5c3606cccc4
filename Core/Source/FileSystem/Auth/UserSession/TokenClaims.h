#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <Poco/JWT/Token.h>
#include <Poco/URI.h>
#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>

class Logger;

namespace Auth {

// Reads the claims of a workspace access token, the JWT that the web service issues at a
// workspace login: the workspace, the principal, the user and the web service that issued it.
// The token is decoded only; its signature is not checked (the web service checks the token
// whenever it is presented). The identity service reads a login's token through this.
//
// Every WrongCredentialsException thrown here carries that type's fixed message; the cause is
// told in an error line of `log` first. Const and stateless apart from the log; thread-safe.
class TokenClaims
{
public:
    // `log` must outlive the object.
    explicit TokenClaims(const Logger& log)
        : log(log)
    {}

    // The token as a JWT (three dot-separated Base64url parts whose first two are JSON
    // objects); empty when the token does not have that form (a service-account token), which
    // the JWT library reports as Poco::JWT::ParseException. Its other exceptions pass through.
    static std::optional<Poco::JWT::Token> TryParseToken(const SecureString& token);

    // "workspaceId" as text. Absent (or null): logs "Unable to parse workspaceId from token" and
    // throws WrongCredentialsException.
    std::string ExtractWorkspaceId(const Poco::JWT::Token& token) const;

    // "principalId" as a UUID. Absent, not text, or not a UUID: logs "Invalid principalId
    // supplied in token" and throws WrongCredentialsException.
    boost::uuids::uuid ExtractPrincipalId(const Poco::JWT::Token& token) const;

    // "userId" as a UUID. Absent: logs "Unable to parse userId from token" as a warning and
    // returns nothing. Present but not a UUID: boost::bad_lexical_cast, uncaught.
    std::optional<boost::uuids::uuid> ExtractUserId(const Poco::JWT::Token& token) const;

    // "iss", the web service's address. Logs one of "Web service url is missing in token: ",
    // "Web service url is in unexpected format: ", "Web service url has invalid format: " or
    // "Web service url parsing unexpectedly failed: " with the cause and throws
    // WrongCredentialsException. The address is accepted only with the scheme https, or http to a
    // loopback host (a local test service); anything else logs "Web service url is not allowed: "
    // with the address and throws WrongCredentialsException, so that the login sends nothing to
    // an address that a forged token names.
    Poco::URI ExtractWebServiceUrl(const Poco::JWT::Token& token) const;

private:
    const Logger& log;
};

} // namespace Auth
