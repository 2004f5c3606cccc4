#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <cstdint>
#include <string>

namespace Auth {

// The web service's answer to a completed user login: the access token and the user's key,
// wrapped under a key derived from the password (PBKDF2 with this salt and iteration count).
struct UserLoginData
{
    SecureString accessToken;
    // The user's key, AES-key-wrapped, in Base64.
    std::string userEncryptedKey;
    // The PBKDF2 salt in Base64.
    std::string userEncryptedKeySalt;
    std::int32_t userEncryptedKeyIterations = 0;
};

} // namespace Auth
