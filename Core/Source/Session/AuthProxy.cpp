#include "Session/AuthProxy.h"

#include "Session/AuthMessage.pb.h"
#include "Session/SessionMessages.h"

#include <utility>

namespace {

// The answer's payload; the default instance when the hub sent none, so every absent part reads
// as empty.
AuthResponseMsg PayloadOf(const ResponseMessage& response)
{
    return response.GetContent().GetExtension(auth_response);
}

} // namespace

AuthProxy::AuthProxy(const ActorRef& service)
    : ProxyBase(service, ActorRef(), ActorRef(), CheckInterval, ProxyUnthrottled::maxInFlight,
                ProxyUnthrottled::rate, ProxyUnthrottled::burst, ProxyUnthrottled::queueCredit)
{
    // Answers parsed before the extension is known would keep their payload among the unknown
    // bytes, and every challenge would read as empty.
    RegisterSessionMessages();
}

std::unique_ptr<AuthChallengeParams> AuthProxy::AuthInit(const AuthInitParams& params)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    AuthRequestMsg& payload = *request->GetContent().MutableExtension(auth_request);
    payload.set_type(AuthRequestMsg::INIT);
    AuthRequestMsg::AuthInit& init = *payload.mutable_init();
    init.set_user_name(params.userName);
    init.set_client_nonce(params.clientNonce);
    const AuthResponseMsg answer = PayloadOf(*SendAndAwait(std::move(request), CallTimeLimit));

    const AuthResponseMsg::AuthChallenge& challenge = answer.challenge();
    auto result = std::make_unique<AuthChallengeParams>();
    result->loginType = challenge.login_type();
    result->nonce = challenge.nonce();
    for (const AuthResponseMsg::AuthChallenge::Scram& entry : challenge.scram())
    {
        result->scram.push_back(AuthChallengeParams::Scram{
            entry.salt(), static_cast<std::int32_t>(entry.iterations())});
    }
    for (const AuthResponseMsg::AuthChallenge::Rozo& entry : challenge.rozo())
    {
        result->rozo.push_back(AuthChallengeParams::Rozo{entry.key_data()});
    }
    return result;
}

std::unique_ptr<AuthCompletedParams> AuthProxy::AuthProof(const AuthProofParams& params)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    AuthRequestMsg& payload = *request->GetContent().MutableExtension(auth_request);
    payload.set_type(AuthRequestMsg::PROOF);
    AuthRequestMsg::AuthProof& proof = *payload.mutable_proof();
    proof.set_nonce(params.nonce);
    for (const std::string& rozoProof : params.rozoProofs)
    {
        proof.add_rozo_proofs(rozoProof);
    }
    for (const std::string& scramProof : params.scramProofs)
    {
        proof.add_scram_proofs(scramProof);
    }
    const AuthResponseMsg answer = PayloadOf(*SendAndAwait(std::move(request), CallTimeLimit));

    const AuthResponseMsg::AuthTokens& tokens = answer.completed().tokens();
    return std::make_unique<AuthCompletedParams>(
        AuthCompletedParams{tokens.access_token(), tokens.refresh_token()});
}

TokensParams AuthProxy::RenewTokens(const RenewTokensParams& params)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    AuthRequestMsg& payload = *request->GetContent().MutableExtension(auth_request);
    payload.set_type(AuthRequestMsg::TOKEN_RENEWAL);
    payload.mutable_renew_tokens()->set_refresh_token(params.refreshToken);
    const AuthResponseMsg answer = PayloadOf(*SendAndAwait(std::move(request), CallTimeLimit));

    const AuthResponseMsg::AuthTokens& tokens = answer.tokens();
    return TokensParams{tokens.access_token(), tokens.refresh_token()};
}
