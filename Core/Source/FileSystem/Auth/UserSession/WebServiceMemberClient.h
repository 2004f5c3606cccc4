#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/CurrentPrincipal.h"
#include "FileSystem/Auth/ServiceAccountData.h"
#include "FileSystem/Auth/WorkspaceMemberData.h"

#include <string>

namespace Auth {

// The web service's look-ups of who a token belongs to. Each operation is one request; failures
// of the request (UnauthorizedException for HTTP 401, ResourceNotFoundException for 404, ...) and
// of the reply's parser reach the caller unchanged.
class WebServiceMemberClient
{
public:
    virtual ~WebServiceMemberClient() = default;

    // The workspace member the workspace access token belongs to.
    virtual WorkspaceMemberData FetchWorkspaceMember(const std::string& workspaceId,
                                                     const SecureString& accessToken) const = 0;

    // The principal the filespace access token acts for, with its groups' key chains.
    virtual CurrentPrincipal FetchCurrentPrincipal(const std::string& workspaceId,
                                                   const std::string& filespaceId,
                                                   const SecureString& accessToken) const = 0;

    // The service account the service-account token belongs to.
    virtual ServiceAccountData FetchServiceAccount(const SecureString& accessToken) const = 0;
};

} // namespace Auth
