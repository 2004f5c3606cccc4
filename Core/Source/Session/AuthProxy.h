#pragma once

#include "Service/ServiceBase/ProxyBase.h"
#include "Session/AuthProxyBase.h"

#include <chrono>
#include <cstdint>

// The client's actor for the hub's authentication service ("AuthService"), created per linked
// filespace as the local actor "AuthProxy"; the hub session is its only caller. It turns each
// operation into one request (extension 203) and the answer into a plain record, and keeps no
// login state: no proof is computed and nothing in an answer is checked here. Requests carry no
// session token (this is the service a client talks to before it has a session), are never held
// back and wait at most 30 s. It has no heartbeat source, so it only refuses calls once it was
// told that the hub connection is down.
//
// Failures reach the caller as ProxyBase reports them (time-out, lost connection, stop, an older
// hub, the hub's error types: type 6 is UnauthorizedException with the hub's text). No call is
// retried.
class AuthProxy : public ProxyBase<AuthProxyBase>
{
public:
    // The time limit of every call.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};
    // The period of the time-out check while a call is pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;

    // service: the hub actor "AuthService". Registers the authentication messages with the
    // runtime.
    explicit AuthProxy(const ActorRef& service);

    // "INIT" with `init`; the answer's `challenge`, its entries in the hub's order.
    std::unique_ptr<AuthChallengeParams> AuthInit(const AuthInitParams& params) override;
    // "PROOF" with `proof`: the Rozo proofs to their field, the SCRAM proofs to theirs, each in
    // order; the tokens of the answer's `completed`.
    std::unique_ptr<AuthCompletedParams> AuthProof(const AuthProofParams& params) override;
    // "TOKEN_RENEWAL" with `renew_tokens`; the answer's `tokens`.
    TokensParams RenewTokens(const RenewTokensParams& params) override;
};
