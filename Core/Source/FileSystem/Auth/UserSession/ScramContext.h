#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

namespace Auth {

// The client's side of one SCRAM login of a user at the web service, over SHA-512, with the
// e-mail as the user's name and JSON bodies: the client-first body, the check of the web
// service's challenge and the client-final body with the proof. No server signature is checked.
// One context per login attempt, made, used and dropped by one caller; the password is wiped
// with it.
//
// Calling order: construct, GenerateClientFirst and send it, GenerateClientFinal with the
// reply's JSON object and send the result.
class ScramContext
{
public:
    // The decoded challenge (the server-first reply).
    struct ServerFirstResponse
    {
        // The full nonce, which begins with the client nonce.
        std::string nonce;
        std::int32_t iterations = 0;
        std::string salt;
    };

    // Keeps both and draws the 24-byte client nonce. Throws CryptoException when the random
    // source fails.
    ScramContext(const std::string& email, const SecureString& password);

    // {"clientNonce": Base64 of the client nonce, "email": the e-mail as given}, compact, keys
    // in alphabetical order.
    std::string GenerateClientFirst() const;

    // Reads "fullNonce" (text), "iterations" (integer) and "salt" (text) and decodes the two
    // Base64 texts (line breaks allowed). Throws UnauthorizedException "Invalid server first
    // response." for a null object, a missing key, an iteration count that does not convert to
    // an integer or text that is not Base64; the cause is dropped.
    static ServerFirstResponse ParseServerFirstResponse(const Poco::JSON::Object::Ptr& reply);

    // {"fullNonce": the decoded full nonce in single-line Base64, "proof": Base64 of the client
    // proof}. Throws as ParseServerFirstResponse; ScramException "Unacceptable nonce." when the
    // full nonce does not begin with the client nonce, "Unacceptable iterations." outside
    // 15000..2100000 (both before any key derivation); CryptoException when the library fails.
    SecureString GenerateClientFinal(const Poco::JSON::Object::Ptr& serverFirst) const;

private:
    const std::string email;
    const SecureString password;
    const std::string clientNonce;
};

} // namespace Auth
