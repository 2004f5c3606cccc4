#pragma once

// The Python layer's own client of the web service: signs in with a service-account token, reads
// the workspace and the caller's membership, lists the workspace's filespaces, finds one by name
// or id, and derives the credentials that linking a filespace needs from the token's secret
// through the workspace's key chain.
//
// Every operation is one blocking GET (or a short series of them) on the calling thread, on a
// connection of its own; the client keeps nothing between requests but its base URL, so one
// client may serve several threads. The bearer token only travels over HTTPS, or over plain HTTP
// to this machine: a base URL to another host that is not "https" is refused at construction.
// Ids are sent as single percent-encoded path segments, so no id can re-target a request that
// carries the token.

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/ServiceAccountData.h"
#include "FileSystem/Auth/WorkspaceMemberData.h"
#include "Session/Authentication/CryptoCredentials.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/Context.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A service-account token "<prefix>:<id>:<secret>" cut at its second colon.
struct ServiceAccountTokenParts
{
    // Sent to the web service.
    SecureString accessToken;
    // Never leaves the process; unlocks the account key.
    SecureString secret;
};

struct ServiceAccountAuth
{
    std::string workspaceId;
    SecureString accessToken;
    std::string encryptedAccountKey;
    SecureString secret;
};

struct WorkspaceRecord
{
    std::string id;
    std::string name;
};

struct WorkspaceMemberKeys
{
    SecureString accessToken;
    std::string workspaceId;
    std::string encryptedUserPrivateKey;
    std::string encryptedInvitationPrivateKey;
    std::string encryptedWorkspaceCommonKey;
};

struct FilespaceRecord
{
    std::string id;
    std::string name;
    std::string legacyName;
    std::string creationTime;
    uint64_t size = 0;
    std::string discoveryEndpoint;
    std::vector<std::string> hubDataEndpoints;
};

struct FilespaceLinkInfo
{
    std::string id;
    std::string name;
    std::string legacyName;
    std::string discoveryEndpoint;
    std::vector<std::string> hubDataEndpoints;
};

struct FilespaceLinkCredentials
{
    // The member private key's PEM text and the workspace common key, each in single-line
    // Base64; the access token; the filespace id; no web-service URL.
    Auth::CryptoCredentials credentials;
    std::string discoveryEndpoint;
    std::vector<std::string> hubDataEndpoints;
};

class PythonWebServiceClient
{
public:
    // Throws std::invalid_argument "WebService URL cannot be empty" for an empty URL, and for a
    // URL that cannot be parsed or whose scheme is not "https" while its host is not 127.0.0.1,
    // ::1 or localhost. An "https" URL uses the process's default client TLS context (set up on
    // first use) unless a context is given: the daemon gives one that also trusts the configured
    // CA file when "tls.caFile" is set, and tests give their own.
    explicit PythonWebServiceClient(std::string baseUrl,
                                    Poco::Net::Context::Ptr tlsContext = nullptr);

    // Throws std::invalid_argument "Invalid service account token format (missing first colon)"
    // for a token without a colon, "... (missing second colon)" for one without a second colon
    // or ending in its only colon.
    static ServiceAccountTokenParts ParseServiceAccountToken(const SecureString& token);

    Auth::ServiceAccountData GetServiceAccount(const ServiceAccountTokenParts& token) const;
    ServiceAccountAuth AuthenticateServiceAccount(const SecureString& token) const;
    WorkspaceRecord GetWorkspace(const std::string& workspaceId,
                                 const SecureString& accessToken) const;
    Auth::WorkspaceMemberData GetWorkspaceMemberInfo(const std::string& workspaceId,
                                                     const SecureString& accessToken) const;
    WorkspaceMemberKeys GetWorkspaceMemberKeys(const std::string& workspaceId,
                                               const SecureString& accessToken) const;
    // In reply order.
    std::vector<FilespaceRecord> ListFilespaces(const std::string& workspaceId,
                                                const SecureString& accessToken) const;
    // The first filespace named exactly `name` (case-sensitive).
    FilespaceLinkInfo FindFilespaceByName(const std::string& workspaceId, const std::string& name,
                                          const SecureString& accessToken) const;
    // Fails when the filespace has no discovery endpoint.
    FilespaceLinkInfo GetFilespaceById(const std::string& workspaceId,
                                       const std::string& filespaceId,
                                       const SecureString& accessToken) const;
    // Throws WrongCredentialsException when the token's secret does not unlock the account key.
    static FilespaceLinkCredentials BuildLinkCredentials(const ServiceAccountAuth& auth,
                                                         const WorkspaceMemberKeys& memberKeys,
                                                         const FilespaceLinkInfo& filespace);

    // The relative path is appended to the base URL's path as it is: callers encode ids with
    // PathSegment.
    Poco::JSON::Object::Ptr GetJsonObject(const std::string& relativePath,
                                          const SecureString* accessToken = nullptr) const;
    Poco::JSON::Array::Ptr GetJsonArray(const std::string& relativePath,
                                        const SecureString* accessToken = nullptr) const;
    std::string Get(const std::string& relativePath,
                    const SecureString* accessToken = nullptr) const;
    // Returns the body of a 2xx reply; any other status throws std::runtime_error with a prefix
    // naming its class ("AuthenticationError: ", ...), the request and the reply body; a failure
    // of the exchange throws std::runtime_error "HTTP request failed: " and the library's text.
    std::string SendRequest(const std::string& method, const std::string& relativePath,
                            const std::optional<std::string>& body,
                            const SecureString* accessToken) const;

    // `text` percent-encoded as one path segment: "/", "?", "#" and "%" never act as
    // delimiters, and "." or ".." never become dot segments.
    static std::string PathSegment(const std::string& text);

private:
    std::string baseUrl;
    std::string scheme;
    std::string host;
    uint16_t port = 0;
    std::string basePath;
    Poco::Net::Context::Ptr tlsContext;
};
