#pragma once

#include <string>

// A principal's RSA key pair as PEM texts. Exported, the private key is unprotected; stored with
// the principal (and handed to UserCryptoConfig::UnlockWithPassword), it is protected with the
// principal's password.
struct UserKeyTexts
{
    std::string publicKey;
    std::string privateKey;
};
