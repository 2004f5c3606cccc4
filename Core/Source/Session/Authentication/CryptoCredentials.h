#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <optional>
#include <string>

namespace Auth {

// The credentials of a filespace login; the secure texts are wiped when released.
struct CryptoCredentials
{
    // The member's RSA private key as PEM text.
    SecureString privateKey;
    // The workspace common key.
    SecureString secret;
    // A workspace access token or a service-account token.
    SecureString token;
    std::string filespaceId;
    std::optional<std::string> webServiceUrl;
};

} // namespace Auth
