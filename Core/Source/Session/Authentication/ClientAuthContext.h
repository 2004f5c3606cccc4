#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Session/Authentication/AuthParams.h"

#include <memory>
#include <string>

// The client's side of one password login at the hub: it opens with the user name and a fresh
// nonce, checks the hub's challenge and answers it with proofs of the password (SCRAM proofs and
// signatures by keys that only the password opens) without sending the password. Lives for one
// login attempt on the hub session actor; not copyable, no locks.
class ClientAuthContext
{
public:
    // Draws the 16-byte client nonce. Throws CryptoException when the random source fails.
    ClientAuthContext(std::string userName, SecureString password);

    ClientAuthContext(const ClientAuthContext&) = delete;
    ClientAuthContext& operator=(const ClientAuthContext&) = delete;

    // The content of the AuthInit request.
    AuthInitParams GetAuthInitParams() const;

    // Keeps a copy of the challenge when its nonce begins with the client nonce and it holds at
    // most 4 SCRAM and Rozo entries together, replacing an earlier one. Throws ScramException
    // "Unacceptable nonce." or "Unacceptable challenge size." otherwise and keeps the earlier
    // challenge.
    void SetAuthChallenge(const AuthChallengeParams& challenge);

    // The answer to the kept challenge: its nonce, the SCRAM proofs and the Rozo proofs. Throws
    // InvalidStateException without a kept challenge, and as GenerateScramProof.
    AuthProofParams GenerateAuthProof() const;

    // 64 bytes: client key XOR client signature. Throws ScramException "Unacceptable
    // iterations." for an entry out of bounds, InvalidStateException without a kept challenge.
    SecureString GenerateScramProof(const AuthChallengeParams::Scram& entry) const;

    // The signature of the challenge nonce by the entry's key opened with the password; empty
    // (and logged) when the key does not open. Throws InvalidStateException without a kept
    // challenge.
    SecureString GenerateRozoProof(const AuthChallengeParams::Rozo& entry) const;

private:
    const AuthChallengeParams& RequireChallenge() const;

    const std::string userName;
    const SecureString password;
    const std::string clientNonce;
    std::unique_ptr<AuthChallengeParams> challenge;
};
