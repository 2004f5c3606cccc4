#pragma once

#include "FileSystem/Auth/CurrentPrincipal.h"
#include "FileSystem/Auth/FilespaceTokensData.h"
#include "FileSystem/Auth/ServiceAccountData.h"
#include "FileSystem/Auth/UserLoginData.h"
#include "FileSystem/Auth/WorkspaceLoginData.h"
#include "FileSystem/Auth/WorkspaceMemberData.h"

#include <Poco/JSON/Object.h>

namespace Auth {

// Turns the JSON replies of the web service's login and identity endpoints into records, checking
// that every member the client needs is there. A text member is converted from any JSON scalar
// (a number becomes its text); JSON null counts as missing. Stateless and thread-safe: the Python
// binding calls it from its own threads.
class WebServiceResponseHelper
{
public:
    // "user-login/final". Any failure, a null reply included: UnauthorizedException "Invalid
    // global login response.".
    static UserLoginData ParseGlobalLoginResponse(const Poco::JSON::Object::Ptr& reply);

    // "members/me" below a workspace, or the "currentMember" of a workspace login. "user" may be
    // absent or null (no e-mail); otherwise it must be an object with "email". Any failure, an
    // "id" that is not a UUID included: UnauthorizedException "Invalid workspace member info
    // response.".
    static WorkspaceMemberData
    ParseWorkspaceMemberInfoResponse(const Poco::JSON::Object::Ptr& reply);

    // "workspace-login". Any failure, the member's included: UnauthorizedException "Invalid
    // workspace login response.".
    static WorkspaceLoginData ParseWorkspaceLoginResponse(const Poco::JSON::Object::Ptr& reply);

    // "filespace-login" and "filespace-login/refresh"; stamps the record with the steady and the
    // system clock once the four members are known present. Throws WrongCredentialsException
    // "Filespace login response is missing <access token|access token ttl|refresh token|refresh
    // token ttl>" for the first missing member, and "Filespace login returned unexpected payload:
    // <cause>" when one does not convert (a lifetime that is negative or no number). A null
    // reply throws the JSON library's Poco::NullPointerException.
    static FilespaceTokensData ParseFilespaceTokenResponse(const Poco::JSON::Object::Ptr& reply);

    // "principals/me" below a filespace. "groupCryptos" absent or not an array gives no groups;
    // "isAdmin" must be a JSON boolean. Failures are the JSON library's exceptions and
    // boost::bad_lexical_cast for a malformed UUID, unchanged.
    static CurrentPrincipal ParseCurrentPrincipalResponse(const Poco::JSON::Object::Ptr& reply);

    // "service-accounts/me". Any failure: UnauthorizedException "Invalid service account
    // response.".
    static ServiceAccountData ParseServiceAccountResponse(const Poco::JSON::Object::Ptr& reply);
};

} // namespace Auth
