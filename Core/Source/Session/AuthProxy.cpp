#include "Session/AuthProxy.h"

#include "Session/AuthMessage.pb.h"
#include "Session/SessionMessages.h"

#include <utility>

namespace {

SecureString ToSecure(const std::string& text)
{
    return SecureString(text.data(), text.size());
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

AuthResponseMsg AuthProxy::Exchange(const std::function<void(AuthRequestMsg&)>& fill)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    fill(*request->GetContent().MutableExtension(auth_request));
    return SendAndAwait(std::move(request), CallTimeLimit)
        ->GetContent()
        .GetExtension(auth_response);
}

std::unique_ptr<AuthChallengeParams> AuthProxy::AuthInit(const AuthInitParams& params)
{
    const AuthResponseMsg answer = Exchange([&params](AuthRequestMsg& payload) {
        payload.set_type(AuthRequestMsg::INIT);
        payload.mutable_init()->set_user_name(params.userName);
        payload.mutable_init()->set_client_nonce(params.clientNonce);
    });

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
    const AuthResponseMsg answer = Exchange([&params](AuthRequestMsg& payload) {
        payload.set_type(AuthRequestMsg::PROOF);
        AuthRequestMsg::AuthProof& proof = *payload.mutable_proof();
        proof.set_nonce(params.nonce);
        for (const SecureString& rozoProof : params.rozoProofs)
        {
            proof.add_rozo_proofs(rozoProof.data(), rozoProof.size());
        }
        for (const SecureString& scramProof : params.scramProofs)
        {
            proof.add_scram_proofs(scramProof.data(), scramProof.size());
        }
    });

    const AuthResponseMsg::AuthTokens& tokens = answer.completed().tokens();
    return std::make_unique<AuthCompletedParams>(
        AuthCompletedParams{ToSecure(tokens.access_token()), ToSecure(tokens.refresh_token())});
}

TokensParams AuthProxy::RenewTokens(const RenewTokensParams& params)
{
    const AuthResponseMsg answer = Exchange([&params](AuthRequestMsg& payload) {
        payload.set_type(AuthRequestMsg::TOKEN_RENEWAL);
        payload.mutable_renew_tokens()->set_refresh_token(params.refreshToken.data(),
                                                          params.refreshToken.size());
    });

    const AuthResponseMsg::AuthTokens& tokens = answer.tokens();
    return TokensParams{ToSecure(tokens.access_token()), ToSecure(tokens.refresh_token())};
}
