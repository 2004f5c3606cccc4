#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/EncryptedData.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The in-memory forms of the fields that principal records carry (layouts:
// PrincipalKeyValueHelper).

namespace Auth::V6 {

// The key material of a principal, as the principal crypto tuple of its record stores it.
struct PrincipalCryptoData
{
    // The principal's RSA public key, PEM.
    std::string publicKey;
    // The RSA private key, PEM, protected with the user's password; empty for groups and SSO
    // principals.
    std::string passwordPrivateKey;
    // The private key PEM encrypted under the filespace's master key, and the IV used.
    MutableBuffer escrowCipherText;
    std::string escrowIv;
    // The user's config key encrypted with the principal's public key; empty for groups.
    std::string configKey;
    // The master key (or the empty text) encrypted with the principal's public key, or empty.
    std::string adminField;
    // The private key wrapped in a one-element tuple and encrypted block by block with the SSO
    // public key; empty when the principal has none.
    Tuple ssoPrivateKey;
};

// Per-principal login information. The texts are carried for their owner and not interpreted.
struct PrincipalLoginInfo
{
    std::optional<SecureString> firstText;
    std::optional<SecureString> secondText;
    // True: the user must change the password at the next login.
    std::optional<bool> passwordChangeRequired;
};

// The SCRAM credential record of a password user.
struct ScramRecordData
{
    // The SCRAM stored key, RSA-encrypted with the principal manager's SCRAM public key.
    std::string storedKey;
    std::string salt;
    std::uint32_t iterations = 0;
};

// One filespace key entry: an AES-GCM encrypted key kept for single sign-on logins.
struct FilespaceKeyEntry
{
    boost::uuids::uuid id{};
    // Set by the stored procedure that writes the entries; not interpreted by the client.
    std::uint64_t number = 0;
    EncryptedData key;
};

} // namespace Auth::V6
