#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The records of the hub's password login, carried by the authentication proxy: the client's
// opening (AuthInit), the hub's challenge and the client's proofs (AuthProof). Nonces, salts and
// proofs are raw bytes held in std::string.

struct AuthInitParams
{
    std::string userName;
    std::string clientNonce;
};

struct AuthChallengeParams
{
    // A proof of the password by a private key that only the password opens.
    struct Rozo
    {
        // The private key, PEM, protected with the user's password.
        std::string privateKey;
    };

    // A SCRAM proof of the password for one salt and iteration count.
    struct Scram
    {
        std::string salt;
        std::int32_t iterations = 0;
    };

    // The authentication method the hub chose (for example "DEFAULT").
    std::string method;
    // The hub's nonce; it begins with the client's nonce.
    std::string nonce;
    std::vector<Rozo> rozo;
    std::vector<Scram> scram;
};

struct AuthProofParams
{
    // The challenge's nonce.
    std::string nonce;
    // One proof per SCRAM entry of the challenge, in its order.
    std::vector<std::string> scramProofs;
    // One proof per Rozo entry of the challenge, in its order; empty where the key did not open.
    std::vector<std::string> rozoProofs;
};
