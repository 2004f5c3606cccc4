#pragma once

#include "Session/Authentication/AuthParams.h"

#include <memory>

// The hub's authentication service as its client sees it: the two steps of a password login and
// the renewal of its token pair. Served by AuthProxy; callers reach it by method calls, so the
// order of the operations is part of the interface. Absent parts of an answer read as empty
// records; nothing in them is checked here.
class AuthProxyBase
{
public:
    virtual ~AuthProxyBase() = default;
    // Opens a login with the user name and the client nonce; returns the hub's challenge.
    virtual std::unique_ptr<AuthChallengeParams> AuthInit(const AuthInitParams& params) = 0;
    // Answers the challenge; returns the token pair the hub sends.
    virtual std::unique_ptr<AuthCompletedParams> AuthProof(const AuthProofParams& params) = 0;
    // Exchanges the refresh token (sent even when empty) for a new pair.
    virtual TokensParams RenewTokens(const RenewTokensParams& params) = 0;
};
