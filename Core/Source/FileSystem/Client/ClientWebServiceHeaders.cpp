/*
 * Awaits the session actor's token pair at the priority of the call being served and hands out the
 * access token alone.
 */
#include "FileSystem/Client/ClientWebServiceHeaders.h"

#include "Service/ServiceBase/SessionFilespaceTokenAccessor.h"

#include <utility>

ClientWebServiceHeaders::ClientWebServiceHeaders(const ActorRef& tokenAccessor)
    : tokenAccessor(tokenAccessor)
{}

SecureString ClientWebServiceHeaders::GetAuthorizationToken()
{
    UserTokens tokens = AwaitCall(GetCurrentPriority(), tokenAccessor,
                                  &SessionFilespaceTokenAccessor::GetFilespaceTokens);
    // A member of a local is not moved implicitly on return.
    return std::move(tokens.accessToken);
}

std::optional<std::string> ClientWebServiceHeaders::GetCertificate() const
{
    return std::nullopt;
}
