#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/UrlPathSegment.h"
#include "FileSystem/Auth/ServiceAccountCredentials.h"
#include "FileSystem/Auth/UserSession/ScramContext.h"
#include "FileSystem/Auth/UserSession/Utils/WebServiceResponseHelper.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "FileSystem/Common/Utils/FetchParams.h"
#include "FileSystem/Common/Utils/WebServiceFetcherBase.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <sstream>
#include <string_view>
#include <utility>

namespace Auth {

namespace {

struct ParsedServiceAccountToken
{
    SecureString accessToken;
    SecureString secret;
};

const char* const InvalidCredentialsMessage = "Invalid email or password.";
const char* const NoWorkspaceMessage = "No workspace with this name.";

ParsedServiceAccountToken ParseServiceAccountToken(const SecureString& token)
{
    const auto first = token.find(':');
    if (first == SecureString::npos || first + 1 == token.size())
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid service account token"));
    }
    const auto second = token.find(':', first + 1);
    if (second == SecureString::npos)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid service account token"));
    }
    return {token.substr(0, second), token.substr(second + 1)};
}

// {"<name>": value}, compact.
std::string OneMemberBody(const std::string& name, const SecureString& value)
{
    Poco::JSON::Object object;
    object.set(name, std::string(value.data(), value.size()));
    std::ostringstream out;
    object.stringify(out);
    return out.str();
}

// "workspaces/<id>/<rest>", the id as one path segment.
std::string WorkspacePath(const std::string& workspaceId, const std::string& rest)
{
    return "workspaces/" + EncodeUrlPathSegment(workspaceId) + "/" + rest;
}

FilespaceLoginResult
MakeFilespaceLoginResult(const SecureString& userKey, const WorkspaceLoginData& workspaceLogin,
                         const WebServiceClientActor::FetchedFilespaceInfo& filespace)
{
    FilespaceLoginResult result;
    result.credentials = MakeFilespaceLoginCredentials(userKey, workspaceLogin, filespace.id);
    result.discoveryServiceEndpoint = filespace.discoveryServiceEndpoint;
    result.hubDataEndpoints = filespace.hubDataEndpoints;
    return result;
}

} // namespace

CryptoCredentials MakeFilespaceLoginCredentials(const SecureString& userKey,
                                                const WorkspaceLoginData& workspaceLogin,
                                                const std::string& filespaceId)
{
    const SecureString memberKeyPem =
        WebCryptoHelper::DecryptPrivateKey(workspaceLogin.ePrivateKeyByUserKey, userKey);
    const SecureString commonKey = WebCryptoHelper::DecryptWorkspaceCommonKey(
        workspaceLogin.eWorkspaceCommonKeyByInvitationKey,
        workspaceLogin.eInvitationPrivateKeyByMemberKey, memberKeyPem);
    CryptoCredentials credentials;
    credentials.privateKey = Base64EncodeSingleLine<SecureString>(
        std::string_view(memberKeyPem.data(), memberKeyPem.size()));
    credentials.secret =
        Base64EncodeSingleLine<SecureString>(std::string_view(commonKey.data(), commonKey.size()));
    credentials.token = workspaceLogin.accessToken;
    credentials.filespaceId = filespaceId;
    return credentials;
}

bool IsServiceAccountLogin(const std::string& userName, const SecureString& secret)
{
    return IsServiceAccountCredentials(userName, std::string_view(secret.data(), secret.size()));
}

WebServiceClientActor::WebServiceClientActor(ActorRef fetcher)
    : fetcher(std::move(fetcher))
{}

WebServiceClientActor::~WebServiceClientActor() = default;

WorkspaceMemberData
WebServiceClientActor::FetchWorkspaceMember(const std::string& workspaceId,
                                            const SecureString& accessToken) const
{
    const Poco::JSON::Object::Ptr reply = Actor::AwaitCallAtCurrentPriority(
        fetcher, &WebServiceFetcherBase::Fetch,
        FetchParams("GET", WorkspacePath(workspaceId, "members/me"), accessToken));
    return WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(reply);
}

CurrentPrincipal WebServiceClientActor::FetchCurrentPrincipal(const std::string& workspaceId,
                                                              const std::string& filespaceId,
                                                              const SecureString& accessToken) const
{
    const std::string rest = "filespaces/" + EncodeUrlPathSegment(filespaceId) + "/principals/me";
    const Poco::JSON::Object::Ptr reply = Actor::AwaitCallAtCurrentPriority(
        fetcher, &WebServiceFetcherBase::Fetch,
        FetchParams("GET", WorkspacePath(workspaceId, rest), accessToken));
    return WebServiceResponseHelper::ParseCurrentPrincipalResponse(reply);
}

ServiceAccountData WebServiceClientActor::FetchServiceAccount(const SecureString& accessToken) const
{
    const Poco::JSON::Object::Ptr reply =
        Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::Fetch,
                                          FetchParams("GET", "service-accounts/me", accessToken));
    return WebServiceResponseHelper::ParseServiceAccountResponse(reply);
}

UserLoginData WebServiceClientActor::UserLogin(const std::string& email,
                                               const SecureString& password) const
{
    const ScramContext scram(email, password);
    const Poco::JSON::Object::Ptr serverFirst = Actor::AwaitCallAtCurrentPriority(
        fetcher, &WebServiceFetcherBase::Fetch,
        FetchParams("POST", "user-login/first", std::nullopt, scram.GenerateClientFirst()));
    const SecureString clientFinal = scram.GenerateClientFinal(serverFirst);
    FetchParams final = FetchParams("POST", "user-login/final", std::nullopt,
                                    std::string(clientFinal.data(), clientFinal.size()));
    final.query = Poco::URI::QueryParameters{{"ephemeral", "true"}};
    final.errorMessage = InvalidCredentialsMessage;
    const Poco::JSON::Object::Ptr reply =
        Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::Fetch, final);
    return WebServiceResponseHelper::ParseGlobalLoginResponse(reply);
}

ServiceAccountLoginData
WebServiceClientActor::ServiceAccountLogin(const SecureString& serviceAccountToken) const
{
    ParsedServiceAccountToken parsed = ParseServiceAccountToken(serviceAccountToken);
    const ServiceAccountData account = FetchServiceAccount(parsed.accessToken);
    return ServiceAccountLoginData{account.workspaceId, std::move(parsed.accessToken),
                                   account.eAccountKeyByServiceIdentitySecretKey,
                                   std::move(parsed.secret)};
}

void WebServiceClientActor::InvalidateUserToken(const SecureString& accessToken) const
{
    Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::FetchNoContent,
                                      FetchParams("PUT", "user-login/invalidate", std::nullopt,
                                                  OneMemberBody("accessToken", accessToken)));
}

WorkspaceLoginData WebServiceClientActor::WorkspaceLogin(const std::string& workspaceId,
                                                         const SecureString& userAccessToken) const
{
    FetchParams params = FetchParams(
        "POST", "workspace-login", userAccessToken,
        OneMemberBody("workspaceId", SecureString(workspaceId.begin(), workspaceId.end())));
    params.query = Poco::URI::QueryParameters{{"ephemeral", "true"}};
    params.errorMessage = "You do not have permission to log into this workspace.";
    const Poco::JSON::Object::Ptr reply =
        Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::Fetch, params);
    return WebServiceResponseHelper::ParseWorkspaceLoginResponse(reply);
}

WorkspaceLoginData
WebServiceClientActor::ServiceAccountWorkspaceLogin(const ServiceAccountLoginData& login) const
{
    const WorkspaceMemberData member = FetchWorkspaceMember(login.workspaceId, login.accessToken);
    return WorkspaceLoginData{login.accessToken, member.workspaceId, member.ePrivateKeyByUserKey,
                              member.eInvitationPrivateKeyByMemberKey,
                              member.eWorkspaceCommonKeyByInvitationKey};
}

void WebServiceClientActor::InvalidateWorkspaceToken(const SecureString& accessToken) const
{
    Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::FetchNoContent,
                                      FetchParams("PUT", "workspace-login/invalidate", std::nullopt,
                                                  OneMemberBody("accessToken", accessToken)));
}

FilespaceTokensData
WebServiceClientActor::FilespaceLogin(const std::string& workspaceId,
                                      const std::string& filespaceId,
                                      const SecureString& workspaceAccessToken) const
{
    const Poco::JSON::Object::Ptr reply = Actor::AwaitCallAtCurrentPriority(
        fetcher, &WebServiceFetcherBase::Fetch,
        FetchParams(
            "POST", WorkspacePath(workspaceId, "filespace-login"), workspaceAccessToken,
            OneMemberBody("filespaceId", SecureString(filespaceId.begin(), filespaceId.end()))));
    return WebServiceResponseHelper::ParseFilespaceTokenResponse(reply);
}

void WebServiceClientActor::InvalidateFilespaceToken(const std::string& workspaceId,
                                                     const SecureString& accessToken) const
{
    Actor::AwaitCallAtCurrentPriority(
        fetcher, &WebServiceFetcherBase::FetchNoContent,
        FetchParams("PUT", WorkspacePath(workspaceId, "filespace-login/invalidate"), std::nullopt,
                    OneMemberBody("accessToken", accessToken)));
}

FilespaceTokensData
WebServiceClientActor::RefreshFilespaceToken(const std::string& workspaceId,
                                             const SecureString& refreshToken) const
{
    const Poco::JSON::Object::Ptr reply = Actor::AwaitCallAtCurrentPriority(
        fetcher, &WebServiceFetcherBase::Fetch,
        FetchParams("POST", WorkspacePath(workspaceId, "filespace-login/refresh"), std::nullopt,
                    OneMemberBody("refreshToken", refreshToken)));
    return WebServiceResponseHelper::ParseFilespaceTokenResponse(reply);
}

FilespaceLoginResult WebServiceClientActor::LoginToFilespace(const std::string& userName,
                                                             const SecureString& secret,
                                                             const std::string& workspaceName,
                                                             const std::string& filespaceName) const
{
    WorkspaceLoginData workspace;
    SecureString key;
    if (IsServiceAccountLogin(userName, secret))
    {
        const ServiceAccountLoginData account = ServiceAccountLogin(secret);
        workspace = ServiceAccountWorkspaceLogin(account);
        key = WebCryptoHelper::DecryptServiceAccountKeyGuarded(
            account.eAccountKeyByServiceIdentitySecretKey, account.secret);
    }
    else
    {
        const UserLoginData user = UserLogin(userName, secret);
        const std::string workspaceId = AwaitFetchWorkspaceId(workspaceName);
        workspace = WorkspaceLogin(workspaceId, user.accessToken);
        key = WebCryptoHelper::DecryptUserKeyGuarded(user.userEncryptedKey, secret,
                                                     user.userEncryptedKeySalt,
                                                     user.userEncryptedKeyIterations);
    }
    const FetchedFilespaceInfo filespace =
        AwaitFetchFilespaceInfo(filespaceName, workspace.workspaceId, workspace.accessToken);
    return MakeFilespaceLoginResult(key, workspace, filespace);
}

std::string WebServiceClientActor::GetWebServiceUrl() const
{
    return Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::GetUrl);
}

void WebServiceClientActor::SetWebServiceUrl(const std::string& url)
{
    Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::SetUrl, url);
}

std::string WebServiceClientActor::AwaitFetchWorkspaceId(const std::string& workspaceName) const
{
    FetchParams params = FetchParams("GET", "workspace-login/config");
    params.query = Poco::URI::QueryParameters{{"queryType", "name"}, {"queryValue", workspaceName}};
    params.errorMessage = NoWorkspaceMessage;
    const Poco::JSON::Object::Ptr reply =
        Actor::AwaitCallAtCurrentPriority(fetcher, &WebServiceFetcherBase::Fetch, params);
    try
    {
        if (!reply.isNull())
        {
            // A missing "id" or a JSON null is an empty value, which does not convert.
            return reply->get("id").convert<std::string>();
        }
    }
    catch (const Poco::Exception&)
    {}
    THROW_EXCEPTION(ResourceNotFoundException(NoWorkspaceMessage));
}

WebServiceClientActor::FetchedFilespaceInfo
WebServiceClientActor::AwaitFetchFilespaceInfo(const std::string& filespaceName,
                                               const std::string& workspaceId,
                                               const SecureString& accessToken) const
{
    const Poco::JSON::Array::Ptr filespaces = Actor::AwaitCallAtCurrentPriority(
        fetcher, &WebServiceFetcherBase::FetchArray,
        FetchParams("GET", WorkspacePath(workspaceId, "filespaces"), accessToken));
    FetchedFilespaceInfo found;
    for (std::size_t index = 0; index < filespaces->size(); ++index)
    {
        // A malformed element ends the look-up with the JSON library's own exception.
        const auto filespace = filespaces->get(index).extract<Poco::JSON::Object::Ptr>();
        if (filespace->get("name").convert<std::string>() != filespaceName)
        {
            continue;
        }
        found.id = filespace->get("id").convert<std::string>();
        found.discoveryServiceEndpoint =
            filespace->get("discoveryServiceEndpoint").convert<std::string>();
        const auto endpoints = filespace->get("hubDataEndpoints").extract<Poco::JSON::Array::Ptr>();
        for (std::size_t endpoint = 0; endpoint < endpoints->size(); ++endpoint)
        {
            found.hubDataEndpoints.push_back(endpoints->get(endpoint).convert<std::string>());
        }
        break;
    }
    if (found.id.empty())
    {
        THROW_EXCEPTION(ResourceNotFoundException("No filespace with this name."));
    }
    if (found.discoveryServiceEndpoint.empty())
    {
        THROW_EXCEPTION(ResourceNotFoundException("Unable to fetch discovery endpoint."));
    }
    return found;
}

} // namespace Auth
