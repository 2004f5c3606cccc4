#include "Zelto/Python/zeltorane/PythonWebServiceClient.h"

#include "Common/PocoUtils/SslInitialization.h"
#include "Common/Utils/LoopbackHost.h"
#include "Common/Utils/UrlPathSegment.h"
#include "Common/Utils/WipeMemory.h"
#include "FileSystem/Auth/UserSession/Utils/WebServiceResponseHelper.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Timespan.h>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace PythonWebServiceClientLocal {

constexpr int TimeoutSeconds = 30;

std::string StatusPrefix(int status)
{
    if (status == 404)
    {
        return "ResourceNotFoundError: ";
    }
    if (status == 403)
    {
        return "PermissionDeniedError: ";
    }
    if (status == 401)
    {
        return "AuthenticationError: ";
    }
    return status < 500 ? "HTTPError: " : "ServerError: ";
}

std::string RequiredText(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    // Absent or null: the JSON library's conversion throws.
    return object->get(key).convert<std::string>();
}

void OptionalText(const Poco::JSON::Object::Ptr& object, const std::string& key, std::string& into)
{
    if (object->has(key))
    {
        into = object->get(key).convert<std::string>();
    }
}

std::vector<std::string> OptionalTextList(const Poco::JSON::Object::Ptr& object,
                                          const std::string& key)
{
    std::vector<std::string> texts;
    if (object->has(key))
    {
        const auto array = object->get(key).extract<Poco::JSON::Array::Ptr>();
        for (size_t i = 0; i < array->size(); ++i)
        {
            texts.push_back(array->get(static_cast<unsigned>(i)).convert<std::string>());
        }
    }
    return texts;
}

FilespaceLinkInfo ReadLinkInfo(const Poco::JSON::Object::Ptr& object)
{
    FilespaceLinkInfo info;
    info.id = RequiredText(object, "id");
    info.name = RequiredText(object, "name");
    OptionalText(object, "legacyFilespaceName", info.legacyName);
    OptionalText(object, "discoveryServiceEndpoint", info.discoveryEndpoint);
    info.hubDataEndpoints = OptionalTextList(object, "hubDataEndpoints");
    return info;
}

std::string WorkspacePath(const std::string& workspaceId, const std::string& rest = {})
{
    std::string path = "workspaces/" + PythonWebServiceClient::PathSegment(workspaceId);
    if (!rest.empty())
    {
        path += "/" + rest;
    }
    return path;
}

} // namespace PythonWebServiceClientLocal

PythonWebServiceClient::PythonWebServiceClient(std::string baseUrl,
                                               Poco::Net::Context::Ptr tlsContext)
    : baseUrl(std::move(baseUrl))
    , tlsContext(std::move(tlsContext))
{
    using namespace PythonWebServiceClientLocal;
    if (this->baseUrl.empty())
    {
        throw std::invalid_argument("WebService URL cannot be empty");
    }
    const auto parsed = boost::urls::parse_absolute_uri(this->baseUrl);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty())
    {
        throw std::invalid_argument("WebService URL is not a valid absolute URL: " + this->baseUrl);
    }
    scheme = parsed->scheme();
    host = parsed->host_type() == boost::urls::host_type::ipv6
               ? parsed->host_ipv6_address().to_string()
               : std::string(parsed->host_address());
    const bool secure = scheme == "https";
    port = parsed->has_port() ? parsed->port_number() : (secure ? 443 : 80);
    basePath = parsed->encoded_path();
    if (!secure && !IsLoopbackHostName(host))
    {
        // The bearer token must never cross plain HTTP to another machine.
        throw std::invalid_argument("WebService URL must use https unless its host is "
                                    "127.0.0.1, ::1 or localhost: " +
                                    this->baseUrl);
    }
}

std::string PythonWebServiceClient::PathSegment(const std::string& text)
{
    return EncodeUrlPathSegment(text);
}

ServiceAccountTokenParts PythonWebServiceClient::ParseServiceAccountToken(const SecureString& token)
{
    const auto first = token.find(':');
    if (first == SecureString::npos)
    {
        throw std::invalid_argument("Invalid service account token format (missing first colon)");
    }
    const auto second = first + 1 < token.size() ? token.find(':', first + 1) : SecureString::npos;
    if (second == SecureString::npos)
    {
        throw std::invalid_argument("Invalid service account token format (missing second colon)");
    }
    ServiceAccountTokenParts parts;
    parts.accessToken.assign(token, 0, second);
    parts.secret.assign(token, second + 1);
    return parts;
}

Auth::ServiceAccountData
PythonWebServiceClient::GetServiceAccount(const ServiceAccountTokenParts& token) const
{
    return Auth::WebServiceResponseHelper::ParseServiceAccountResponse(
        GetJsonObject("service-accounts/me", &token.accessToken));
}

ServiceAccountAuth
PythonWebServiceClient::AuthenticateServiceAccount(const SecureString& token) const
{
    ServiceAccountTokenParts parts = ParseServiceAccountToken(token);
    Auth::ServiceAccountData account = GetServiceAccount(parts);
    ServiceAccountAuth auth;
    auth.workspaceId = std::move(account.workspaceId);
    auth.accessToken = std::move(parts.accessToken);
    auth.encryptedAccountKey = std::move(account.eAccountKeyByServiceIdentitySecretKey);
    auth.secret = std::move(parts.secret);
    return auth;
}

WorkspaceRecord PythonWebServiceClient::GetWorkspace(const std::string& workspaceId,
                                                     const SecureString& accessToken) const
{
    using namespace PythonWebServiceClientLocal;
    const auto reply = GetJsonObject(WorkspacePath(workspaceId), &accessToken);
    return {RequiredText(reply, "id"), RequiredText(reply, "name")};
}

Auth::WorkspaceMemberData
PythonWebServiceClient::GetWorkspaceMemberInfo(const std::string& workspaceId,
                                               const SecureString& accessToken) const
{
    using namespace PythonWebServiceClientLocal;
    return Auth::WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(
        GetJsonObject(WorkspacePath(workspaceId, "members/me"), &accessToken));
}

WorkspaceMemberKeys
PythonWebServiceClient::GetWorkspaceMemberKeys(const std::string& workspaceId,
                                               const SecureString& accessToken) const
{
    Auth::WorkspaceMemberData member = GetWorkspaceMemberInfo(workspaceId, accessToken);
    WorkspaceMemberKeys keys;
    keys.accessToken = accessToken;
    keys.workspaceId = std::move(member.workspaceId);
    keys.encryptedUserPrivateKey = std::move(member.ePrivateKeyByUserKey);
    keys.encryptedInvitationPrivateKey = std::move(member.eInvitationPrivateKeyByMemberKey);
    keys.encryptedWorkspaceCommonKey = std::move(member.eWorkspaceCommonKeyByInvitationKey);
    return keys;
}

std::vector<FilespaceRecord>
PythonWebServiceClient::ListFilespaces(const std::string& workspaceId,
                                       const SecureString& accessToken) const
{
    using namespace PythonWebServiceClientLocal;
    const auto reply = GetJsonArray(WorkspacePath(workspaceId, "filespaces"), &accessToken);
    std::vector<FilespaceRecord> filespaces;
    for (size_t i = 0; i < reply->size(); ++i)
    {
        const auto object = reply->get(static_cast<unsigned>(i)).extract<Poco::JSON::Object::Ptr>();
        FilespaceRecord record;
        record.id = RequiredText(object, "id");
        record.name = RequiredText(object, "name");
        OptionalText(object, "createdAt", record.creationTime);
        if (object->isObject("size"))
        {
            const auto size = object->getObject("size");
            if (size->has("totalBytes"))
            {
                record.size = size->get("totalBytes").convert<uint64_t>();
            }
        }
        OptionalText(object, "legacyFilespaceName", record.legacyName);
        OptionalText(object, "discoveryServiceEndpoint", record.discoveryEndpoint);
        record.hubDataEndpoints = OptionalTextList(object, "hubDataEndpoints");
        filespaces.push_back(std::move(record));
    }
    return filespaces;
}

FilespaceLinkInfo PythonWebServiceClient::FindFilespaceByName(const std::string& workspaceId,
                                                              const std::string& name,
                                                              const SecureString& accessToken) const
{
    for (FilespaceRecord& record : ListFilespaces(workspaceId, accessToken))
    {
        if (record.name == name)
        {
            return {std::move(record.id), std::move(record.name), std::move(record.legacyName),
                    std::move(record.discoveryEndpoint), std::move(record.hubDataEndpoints)};
        }
    }
    throw std::runtime_error("ResourceNotFoundError: Filespace with name '" + name + "' not found");
}

FilespaceLinkInfo PythonWebServiceClient::GetFilespaceById(const std::string& workspaceId,
                                                           const std::string& filespaceId,
                                                           const SecureString& accessToken) const
{
    using namespace PythonWebServiceClientLocal;
    FilespaceLinkInfo info = ReadLinkInfo(GetJsonObject(
        WorkspacePath(workspaceId, "filespaces/" + PathSegment(filespaceId)), &accessToken));
    if (info.discoveryEndpoint.empty())
    {
        throw std::runtime_error(
            "ResourceNotFoundError: Unable to fetch discovery endpoint for filespace");
    }
    return info;
}

FilespaceLinkCredentials
PythonWebServiceClient::BuildLinkCredentials(const ServiceAccountAuth& auth,
                                             const WorkspaceMemberKeys& memberKeys,
                                             const FilespaceLinkInfo& filespace)
{
    // Account key, member key, invitation key, workspace common key; every intermediate key is
    // a wiping string.
    const SecureString accountKey =
        WebCryptoHelper::DecryptServiceAccountKeyGuarded(auth.encryptedAccountKey, auth.secret);
    FilespaceLinkCredentials result;
    result.credentials = Auth::MakeFilespaceLoginCredentials(
        accountKey,
        Auth::WorkspaceLoginData{
            memberKeys.accessToken, memberKeys.workspaceId, memberKeys.encryptedUserPrivateKey,
            memberKeys.encryptedInvitationPrivateKey, memberKeys.encryptedWorkspaceCommonKey},
        filespace.id);
    result.discoveryEndpoint = filespace.discoveryEndpoint;
    result.hubDataEndpoints = filespace.hubDataEndpoints;
    return result;
}

Poco::JSON::Object::Ptr PythonWebServiceClient::GetJsonObject(const std::string& relativePath,
                                                              const SecureString* accessToken) const
{
    Poco::JSON::Parser parser;
    return parser.parse(Get(relativePath, accessToken)).extract<Poco::JSON::Object::Ptr>();
}

Poco::JSON::Array::Ptr PythonWebServiceClient::GetJsonArray(const std::string& relativePath,
                                                            const SecureString* accessToken) const
{
    Poco::JSON::Parser parser;
    return parser.parse(Get(relativePath, accessToken)).extract<Poco::JSON::Array::Ptr>();
}

std::string PythonWebServiceClient::Get(const std::string& relativePath,
                                        const SecureString* accessToken) const
{
    return SendRequest(Poco::Net::HTTPRequest::HTTP_GET, relativePath, std::nullopt, accessToken);
}

std::string PythonWebServiceClient::SendRequest(const std::string& method,
                                                const std::string& relativePath,
                                                const std::optional<std::string>& body,
                                                const SecureString* accessToken) const
{
    using namespace PythonWebServiceClientLocal;
    std::string target = basePath;
    if (target.empty() || target.back() != '/')
    {
        target += '/';
    }
    target += relativePath;

    int status = 0;
    std::string reply;
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (scheme == "https")
        {
            Poco::Net::Context::Ptr context = tlsContext;
            if (context.isNull())
            {
                InitializeSsl();
                context = Poco::Net::SSLManager::instance().defaultClientContext();
            }
            session = std::make_unique<Poco::Net::HTTPSClientSession>(host, port, context);
        }
        else
        {
            session = std::make_unique<Poco::Net::HTTPClientSession>(host, port);
        }
        session->setKeepAlive(true);
        session->setTimeout(Poco::Timespan(TimeoutSeconds, 0));

        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Content-Type", "application/json");
        // The library keeps its own copy of the line; ours goes wiped.
        std::optional<WipedString> authorization;
        if (accessToken != nullptr)
        {
            authorization.emplace(WebServiceFetcher::MakeBearerValue(*accessToken));
            request.set("Authorization", authorization->Get());
        }
        request.set("Zeltorane-Application", "ZeltoPythonSDKBeta");
        // The web service may key on the platform; it knows this client as a macOS one.
        request.set("Zeltorane-Platform", "OSX");
        request.setContentLength(body ? static_cast<std::streamsize>(body->size()) : 0);
        std::ostream& out = session->sendRequest(request);
        if (body)
        {
            out << *body;
        }

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        char buffer[8192];
        while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        {
            reply.append(buffer, static_cast<size_t>(in.gcount()));
        }
        status = static_cast<int>(response.getStatus());
    }
    catch (const Poco::Exception& error)
    {
        throw std::runtime_error("HTTP request failed: " + error.displayText());
    }

    if (status >= 200 && status <= 299)
    {
        return reply;
    }
    std::string message = StatusPrefix(status) + method + " " + relativePath + " failed (HTTP " +
                          std::to_string(status) + ")";
    if (!reply.empty())
    {
        message += ": " + reply;
    }
    throw std::runtime_error(message);
}
