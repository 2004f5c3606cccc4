#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Service/ServiceBase/UserTokens.h"

#include <string>

namespace Auth {
struct CryptoCredentials;
struct UserCredentials;
} // namespace Auth

// Served by the hub session actor ("ServerSession"): the three logins to the hub and the tokens
// they leave. Each login obtains a hub session token and hands it to every session-token
// observer before it returns.
class ServerSession
{
public:
    virtual ~ServerSession() = default;
    // Presents a single sign-on pair to the session service. Returns true. Throws
    // InvalidStateException "Cannot set sso tokens!" after a password login, and the session
    // proxy's failures.
    virtual bool SsoLogin(const UserTokens& tokens) = 0;
    // Logs in by the hub's challenge and response with the user's name and password, then opens
    // the session with the hub access token; the tokens are renewed every 600 s from then on.
    // Returns the authentication method the hub chose; for "DEFAULT" no session is opened.
    // Throws UnauthorizedException when the hub refuses, and the proxies' failures.
    virtual std::string PasswordLogin(const Auth::UserCredentials& credentials) = 0;
    // Logs the filespace in through the filespace login control, then opens the session with the
    // active filespace token, which is checked again every 10 s. Throws UnauthorizedException
    // "Unauthorized!" when the control refuses the credentials; its other failures (time-out,
    // transport) reach the caller unchanged. A session service that refuses the filespace token
    // ends the process.
    virtual void WebServiceLogin(const Auth::CryptoCredentials& credentials) = 0;
    // The second token of the single sign-on pair; empty without a single sign-on login.
    virtual SecureString GetSsoToken() const = 0;
    // The hub access token as the hub issued it; empty without a password login.
    virtual SecureString GetHubAccessToken() const = 0;
    // The current hub session token; empty before the first login.
    virtual std::string GetSessionToken() const = 0;
};
