#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/UserSession/WebServiceClientSettings.h"
#include "FileSystem/Auth/UserSession/WebServiceLoginClient.h"
#include "FileSystem/Auth/UserSession/WebServiceMemberClient.h"
#include "FileSystem/Auth/WorkspaceLoginData.h"
#include "Session/Authentication/CryptoCredentials.h"

#include <string>
#include <vector>

namespace Auth {

// The filespace client's speaker to the web service's login and identity endpoints
// ("WebServiceClientActor"): each operation is one or more requests through the web-service
// fetcher actor ("WebServiceFetcherActor"), sent one after another at the priority of the call
// being served, whose JSON replies become records through WebServiceResponseHelper. It keeps no
// login state: tokens, keys and ids come from the caller and go back to it.
//
// Failures of the fetcher, of the reply parsers, of the key decryption and of the SCRAM exchange
// reach the caller unchanged; nothing is retried and nothing already obtained is invalidated.
// Workspace and filespace ids travel percent-encoded as one path segment each, so no id can
// steer a request that carries a token to another path.
class WebServiceClientActor
    : public CallableActor<WebServiceMemberClient, WebServiceLoginClient, WebServiceClientSettings>
{
public:
    // The filespace that AwaitFetchFilespaceInfo found by name.
    struct FetchedFilespaceInfo
    {
        std::string id;
        std::string discoveryServiceEndpoint;
        std::vector<std::string> hubDataEndpoints;
    };

    // `fetcher` serves WebServiceFetcherBase; it is the target of every request.
    explicit WebServiceClientActor(ActorRef fetcher);
    ~WebServiceClientActor() override;

    WorkspaceMemberData FetchWorkspaceMember(const std::string& workspaceId,
                                             const SecureString& accessToken) const override;
    CurrentPrincipal FetchCurrentPrincipal(const std::string& workspaceId,
                                           const std::string& filespaceId,
                                           const SecureString& accessToken) const override;
    ServiceAccountData FetchServiceAccount(const SecureString& accessToken) const override;

    // Throws UnauthorizedException "Invalid email or password." when the web service refuses the
    // proof, and what ScramContext throws for a bad challenge.
    UserLoginData UserLogin(const std::string& email, const SecureString& password) const override;
    ServiceAccountLoginData
    ServiceAccountLogin(const SecureString& serviceAccountToken) const override;
    void InvalidateUserToken(const SecureString& accessToken) const override;
    // Throws UnauthorizedException or ResourceNotFoundException "You do not have permission to
    // log into this workspace." for a 401 or 404 reply.
    WorkspaceLoginData WorkspaceLogin(const std::string& workspaceId,
                                      const SecureString& userAccessToken) const override;
    WorkspaceLoginData
    ServiceAccountWorkspaceLogin(const ServiceAccountLoginData& login) const override;
    void InvalidateWorkspaceToken(const SecureString& accessToken) const override;
    FilespaceTokensData FilespaceLogin(const std::string& workspaceId,
                                       const std::string& filespaceId,
                                       const SecureString& workspaceAccessToken) const override;
    void InvalidateFilespaceToken(const std::string& workspaceId,
                                  const SecureString& accessToken) const override;
    FilespaceTokensData RefreshFilespaceToken(const std::string& workspaceId,
                                              const SecureString& refreshToken) const override;
    // A service-account token (empty user name) logs in as the account, anything else as the
    // user with that e-mail and password. Throws ResourceNotFoundException "No workspace with
    // this name.", "No filespace with this name." or "Unable to fetch discovery endpoint.".
    FilespaceLoginResult LoginToFilespace(const std::string& userName, const SecureString& secret,
                                          const std::string& workspaceName,
                                          const std::string& filespaceName) const override;

    // The fetcher's base URL as it stored it.
    std::string GetWebServiceUrl() const override;
    // Hands the URL to the fetcher, which normalises it or refuses it.
    void SetWebServiceUrl(const std::string& url) override;

private:
    std::string AwaitFetchWorkspaceId(const std::string& workspaceName) const;
    FetchedFilespaceInfo AwaitFetchFilespaceInfo(const std::string& filespaceName,
                                                 const std::string& workspaceId,
                                                 const SecureString& accessToken) const;

    const ActorRef fetcher;
};

// The credentials of a filespace login from the key that opens the member's private key (the
// user's or the service account's) and the workspace login's key chain: the member's private
// key as PEM text and the workspace common key, each in Base64 on one line, the workspace login's
// access token and the filespace id; no web-service URL. Throws the CryptoException of a key
// that does not decrypt.
CryptoCredentials MakeFilespaceLoginCredentials(const SecureString& userKey,
                                                const WorkspaceLoginData& workspaceLogin,
                                                const std::string& filespaceId);

// True when the user name is empty and the secret has the shape of a service-account token:
// three non-empty fields separated by two colons.
bool IsServiceAccountLogin(const std::string& userName, const SecureString& secret);

} // namespace Auth
