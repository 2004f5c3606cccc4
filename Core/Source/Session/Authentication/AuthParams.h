#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <cstdint>
#include <string>
#include <vector>

// The records of the hub's authentication service, carried by the authentication proxy: the
// client's opening of a password login (AuthInit), the hub's challenge, the client's proofs
// (AuthProof), the token pair that completes the login, and the renewal of that pair. Nonces,
// salts and proofs are raw bytes; tokens are JSON Web Tokens in compact text. Proofs and tokens
// open the user's session, so they are held in SecureString from the proof's making (or the
// answer's parsing) to the one copy into (or out of) the wire message.

struct AuthInitParams
{
    std::string userName;
    // 16 random bytes.
    std::string clientNonce;
};

struct AuthChallengeParams
{
    // A SCRAM proof of the password for one salt and iteration count.
    struct Scram
    {
        std::string salt;
        // The hub sends an unsigned count; one above the signed range reads as negative, which
        // the proof refuses like any other count out of bounds.
        std::int32_t iterations = 0;
    };

    // A proof of the password by a private key that only the password opens.
    struct Rozo
    {
        // The private key, PEM, protected with the user's password.
        std::string keyData;
    };

    // The authentication method the hub chose ("DEFAULT": no proof).
    std::string loginType;
    // The hub's nonce; it begins with the client's nonce.
    std::string nonce;
    std::vector<Scram> scram;
    std::vector<Rozo> rozo;
};

struct AuthProofParams
{
    // The challenge's nonce.
    std::string nonce;
    // One proof per SCRAM entry of the challenge, in its order.
    std::vector<SecureString> scramProofs;
    // One proof per Rozo entry of the challenge, in its order; empty where the key did not open.
    std::vector<SecureString> rozoProofs;
};

// The token pair of a completed login; either may be empty when the hub sent none.
struct AuthCompletedParams
{
    // Opens the hub session.
    SecureString accessToken;
    // For the next renewal.
    SecureString refreshToken;
};

struct RenewTokensParams
{
    SecureString refreshToken;
};

// A renewed token pair; either may be empty when the hub sent none.
struct TokensParams
{
    SecureString accessToken;
    SecureString refreshToken;
};
