#pragma once

#include "Actors/CallableActor.h"
#include "FileSystem/Common/Utils/WebServiceHeaders.h"

// The headers of the web-service requests a linked filespace makes on its own behalf (its
// telemetry): the actor "ClientWebServiceHeaders". The bearer token is the filespace session's
// access token, asked of the session actor anew at every call, so a renewed token is used from
// the next request on; the client sends no certificate. Keeps no state.
class ClientWebServiceHeaders : public CallableActor<WebServiceHeaders>
{
public:
    // tokenAccessor: the actor serving SessionFilespaceTokenAccessor (the hub session,
    // "ServerSession").
    explicit ClientWebServiceHeaders(const ActorRef& tokenAccessor);

    // The access token of the session's filespace token pair, empty when the session has an
    // empty one. Throws what the session actor throws (ActorStoppedException when it is gone).
    SecureString GetAuthorizationToken() override;
    // Always none.
    std::optional<std::string> GetCertificate() const override;

private:
    ActorRef tokenAccessor;
};
