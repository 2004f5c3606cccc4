#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/FilespaceTokensData.h"
#include "FileSystem/Auth/UserLoginData.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginResult.h"
#include "FileSystem/Auth/UserSession/ServiceAccountLoginData.h"
#include "FileSystem/Auth/WorkspaceLoginData.h"

#include <string>

namespace Auth {

// The web service's login, token refresh and invalidation requests. Each operation sends its
// requests one after another; failures of a request or of a reply's parser reach the caller
// unchanged, and nothing is rolled back.
class WebServiceLoginClient
{
public:
    virtual ~WebServiceLoginClient() = default;

    // SCRAM login of a user with e-mail and password.
    virtual UserLoginData UserLogin(const std::string& email,
                                    const SecureString& password) const = 0;

    // Splits the service-account token and looks the account up with its bearer part. Throws
    // InvalidArgumentException "Invalid service account token" for a token of the wrong shape.
    virtual ServiceAccountLoginData
    ServiceAccountLogin(const SecureString& serviceAccountToken) const = 0;

    virtual void InvalidateUserToken(const SecureString& accessToken) const = 0;

    virtual WorkspaceLoginData WorkspaceLogin(const std::string& workspaceId,
                                              const SecureString& userAccessToken) const = 0;

    // The service account's own token serves as its workspace token.
    virtual WorkspaceLoginData
    ServiceAccountWorkspaceLogin(const ServiceAccountLoginData& login) const = 0;

    virtual void InvalidateWorkspaceToken(const SecureString& accessToken) const = 0;

    // The filespace token pair for the workspace access token (or service-account token).
    virtual FilespaceTokensData FilespaceLogin(const std::string& workspaceId,
                                               const std::string& filespaceId,
                                               const SecureString& workspaceAccessToken) const = 0;

    virtual void InvalidateFilespaceToken(const std::string& workspaceId,
                                          const SecureString& accessToken) const = 0;

    // A new filespace token pair for the refresh token.
    virtual FilespaceTokensData RefreshFilespaceToken(const std::string& workspaceId,
                                                      const SecureString& refreshToken) const = 0;

    // The whole road from a user's (or service account's) secret to the filespace login's
    // credentials.
    virtual FilespaceLoginResult LoginToFilespace(const std::string& userName,
                                                  const SecureString& secret,
                                                  const std::string& workspaceName,
                                                  const std::string& filespaceName) const = 0;
};

} // namespace Auth
