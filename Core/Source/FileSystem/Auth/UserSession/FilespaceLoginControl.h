#pragma once

#include "Common/BasicTypes/SecureString.h"

namespace Auth {

struct CryptoCredentials;

// The filespace login of the identity service, and the filespace token it keeps.
class FilespaceLoginControl
{
public:
    virtual ~FilespaceLoginControl() = default;

    // Logs the filespace in with the credentials (private key and common key decoded, not
    // Base64). A failed login leaves the earlier identity as it was. Throws what the token's
    // claims, the key material or the web service raise.
    virtual void Login(const CryptoCredentials& credentials) = 0;

    // The current filespace access token, renewed first when it is about to expire. Throws
    // InvalidSessionException "No active session" before a login, and the renewal's failure.
    virtual SecureString GetActiveFilespaceToken() = 0;
};

} // namespace Auth
