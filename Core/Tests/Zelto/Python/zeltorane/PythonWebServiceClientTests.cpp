#include "Common/PocoUtils/SslInitialization.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/WebService/StandInWebService.h"
#include "Zelto/Python/zeltorane/PythonWebServiceClient.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace PythonWebServiceClientTestsLocal {
namespace fs = std::filesystem;

// Copies by pointer and length, so a zero byte inside a key does not cut the text short. The
// result is an ordinary string, used here for comparisons.
std::string Plain(const SecureString& text)
{
    return std::string(text.data(), text.size());
}

// The stand-in web service on 127.0.0.1, over HTTPS when given a certificate, serving the test
// process's fixture (ids, tokens and the keys a client must derive). Stopped by the destructor.
class StandIn
{
public:
    // An empty certificate becomes nullopt, which selects plain HTTP; the key is then ignored.
    explicit StandIn(const std::string& certificate = {}, const std::string& key = {})
        : service(certificate.empty()
                      ? std::nullopt
                      : std::optional<CertificateFiles>(CertificateFiles{certificate, key}),
                  {}, StandInWebService::ProcessFixture())
    {}

    std::string Url(const std::string& host = "127.0.0.1", const std::string& scheme = "http")
    {
        return scheme + "://" + host + ":" + std::to_string(service.Port()) + "/api/v2";
    }
    std::string Text(const std::string& key) const { return service.Text(key); }
    std::string Chain(const std::string& key) const { return service.Chain(key); }
    // Looks the key up with Text, so values of the key chain cannot be fetched this way.
    SecureString Secure(const std::string& key) const
    {
        const std::string text = Text(key);
        return SecureString(text.begin(), text.end());
    }
    int Port() const { return service.Port(); }

private:
    StandInWebService service;
};

class PythonWebServiceClientTest : public testing::Test
{
protected:
    // The process id in the folder name keeps test processes that run at the same time apart. Ids
    // are reused by the system, so a folder left by an earlier process is removed first.
    static void SetUpTestSuite()
    {
        folder =
            fs::temp_directory_path() / ("PythonWebServiceClientTest-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        service.emplace();
        ASSERT_NE(service->Port(), 0);
    }

    // Resetting the optional stops the service here, at a known point, instead of during static
    // destruction at process exit.
    static void TearDownTestSuite()
    {
        service.reset();
        fs::remove_all(folder);
    }

    // Returns the text of the exception, or a fixed phrase when the call succeeds, so that a
    // missing exception shows up as a readable mismatch. The exception's type is not checked, and
    // one not derived from std::exception passes through.
    static std::string ThrownText(const std::function<void()>& call)
    {
        try
        {
            call();
        }
        catch (const std::exception& error)
        {
            return error.what();
        }
        return "nothing thrown";
    }

    // Static because GoogleTest creates a new fixture object for each test, while the folder and
    // the service must outlive them all.
    static inline fs::path folder;
    static inline std::optional<StandIn> service;
};

TEST_F(PythonWebServiceClientTest, TokenSplitsAtTheSecondColon)
{
    // The colons are at indexes 8 and 11: the first 11 characters are the access token, and
    // everything after the second colon is the secret, further colons included.
    const auto parts = PythonWebServiceClient::ParseServiceAccountToken("zelto_sa:id:se:cr:et");
    EXPECT_EQ(parts.accessToken, "zelto_sa:id");
    EXPECT_EQ(parts.secret, "se:cr:et");
    // An empty secret is accepted as long as the second colon is there.
    EXPECT_EQ(PythonWebServiceClient::ParseServiceAccountToken("a:b:").secret, "");

    const std::string first = "Invalid service account token format (missing first colon)";
    const std::string second = "Invalid service account token format (missing second colon)";
    // "trailing:" ends right at its first colon, so the search for the second starts at the end of
    // the text and must still report the second message.
    for (const auto& [token, message] : std::vector<std::pair<std::string, std::string>>{
             {"", first}, {"nocolon", first}, {"one:colon", second}, {"trailing:", second}})
    {
        EXPECT_EQ(ThrownText([&] {
                      PythonWebServiceClient::ParseServiceAccountToken(
                          SecureString(token.begin(), token.end()));
                  }),
                  message)
            << token;
    }
}

TEST_F(PythonWebServiceClientTest, RefusesEmptyUnparsableAndRemotePlainHttpUrls)
{
    EXPECT_EQ(ThrownText([] { PythonWebServiceClient(""); }), "WebService URL cannot be empty");
    for (const char* url : {"not a url", "http://service.example/api/v2", "ftp://10.0.0.1/api/v2",
                            "http://127.0.0.2/api/v2"})
    {
        EXPECT_THROW(PythonWebServiceClient{url}, std::invalid_argument) << url;
    }
    // These construct without an error although no service is started for them: the constructor
    // checks the URL, and connection failures surface with the first request.
    for (const char* url : {"http://127.0.0.1:1/api/v2", "http://[::1]:1/api", "http://localhost",
                            "https://service.example/api/v2"})
    {
        EXPECT_NO_THROW(PythonWebServiceClient{url}) << url;
    }
}

TEST_F(PythonWebServiceClientTest, JoinsBasePathAndEncodesIdsAsOneSegment)
{
    // Built by hand because StandIn::Url already appends "/api/v2", and the base path is what
    // varies here.
    const std::string base = "http://127.0.0.1:" + std::to_string(service->Port());
    auto target = [&](const std::string& url, const std::string& path) {
        return PythonWebServiceClient(url).GetJsonObject(path)->getValue<std::string>("target");
    };
    EXPECT_EQ(target(base + "/api/v2", "echo-path/x"), "/api/v2/echo-path/x");
    // A trailing slash in the base URL must not lead to a double slash.
    EXPECT_EQ(target(base + "/api/v2/", "echo-path/x"), "/api/v2/echo-path/x");
    // Without a path: answered 404 by the stand-in, but the text names the target asked for.
    EXPECT_EQ(ThrownText([&] { PythonWebServiceClient(base).Get("echo-path/x"); }),
              "ResourceNotFoundError: GET echo-path/x failed (HTTP 404): "
              "{\"error\": \"ResourceNotFoundError\", \"message\": \"unknown path\"}");

    EXPECT_EQ(PythonWebServiceClient::PathSegment("../x?y#z%"), "..%2Fx%3Fy%23z%25");
    // Dots stay as they are inside a longer segment, but a segment of just ".." would mean the
    // parent folder, so here they are encoded too.
    EXPECT_EQ(PythonWebServiceClient::PathSegment(".."), "%2E%2E");
    // The encoded segment must survive the join unchanged: neither decoded back to "/" nor encoded
    // again, which would turn "%2F" into "%252F".
    EXPECT_EQ(
        target(base + "/api/v2", "echo-path/" + PythonWebServiceClient::PathSegment("../me?a#b")),
        "/api/v2/echo-path/..%2Fme%3Fa%23b");
}

TEST_F(PythonWebServiceClientTest, StatusOutsideTwoHundredsFailsWithItsClass)
{
    const PythonWebServiceClient client(service->Url());
    const std::string body = "{\"error\":\"Chosen\",\"message\":\"as asked\"}";
    // The path chooses the answer's status and whether it has a body. An empty body also drops the
    // ": " from the message. The 302 case shows that a redirect is reported as an error and not
    // followed.
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"status/401/body",
              "AuthenticationError: GET status/401/body failed (HTTP 401): " + body},
             {"status/403/empty", "PermissionDeniedError: GET status/403/empty failed (HTTP 403)"},
             {"status/404/empty", "ResourceNotFoundError: GET status/404/empty failed (HTTP 404)"},
             {"status/302/empty", "HTTPError: GET status/302/empty failed (HTTP 302)"},
             {"status/418/body", "HTTPError: GET status/418/body failed (HTTP 418): " + body},
             {"status/503/body", "ServerError: GET status/503/body failed (HTTP 503): " + body}})
    {
        EXPECT_EQ(ThrownText([&] { client.Get(path); }), text);
    }
    // Success is not limited to 200, and an answer without a body gives an empty string.
    EXPECT_EQ(client.Get("status/204/empty"), "");

    // Nothing listens: the library's text behind a fixed prefix.
    const std::string refused = ThrownText(
        [] { PythonWebServiceClient("http://127.0.0.1:1/api/v2").Get("service-accounts/me"); });
    // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
    // the text comes from the library and is only printed on failure.
    EXPECT_EQ(refused.rfind("HTTP request failed: ", 0), 0u) << refused;
}

TEST_F(PythonWebServiceClientTest, SignsInChecksTokenAndReadsWorkspace)
{
    const PythonWebServiceClient client(service->Url());
    // The caller supplies just the token; the workspace id needed by the later calls comes out of
    // this result.
    const ServiceAccountAuth auth = client.AuthenticateServiceAccount(service->Secure("token"));
    EXPECT_EQ(auth.workspaceId, service->Text("workspaceId"));
    EXPECT_EQ(Plain(auth.accessToken), service->Text("accessToken"));
    EXPECT_EQ(auth.encryptedAccountKey, service->Chain("eAccountKey"));
    EXPECT_EQ(Plain(auth.secret), service->Chain("secret"));

    const WorkspaceRecord workspace = client.GetWorkspace(auth.workspaceId, auth.accessToken);
    EXPECT_EQ(workspace.id, auth.workspaceId);
    EXPECT_EQ(workspace.name, "Stand-in workspace");
    const WorkspaceMemberKeys keys =
        client.GetWorkspaceMemberKeys(auth.workspaceId, auth.accessToken);
    EXPECT_EQ(keys.workspaceId, auth.workspaceId);
    EXPECT_EQ(keys.encryptedUserPrivateKey, service->Chain("ePrivateKeyByUserKey"));

    // The stand-in refuses a token it does not know, and a workspace the account is not in.
    const std::string unknown =
        ThrownText([&] { client.AuthenticateServiceAccount("zelto_sa:someone-else:c2VjcmV0"); });
    EXPECT_EQ(unknown.rfind("AuthenticationError: GET service-accounts/me failed (HTTP 401): ", 0),
              0u)
        << unknown;
    // If "../" were resolved, the request would reach service-accounts/me, which this access token
    // may read, and would not end in a 403.
    EXPECT_EQ(ThrownText([&] { client.GetWorkspace("../service-accounts/me", auth.accessToken); })
                  .rfind("PermissionDeniedError: GET workspaces/..%2Fservice-accounts%2Fme "
                         "failed (HTTP 403)",
                         0),
              0u);
}

TEST_F(PythonWebServiceClientTest, ListsAndFindsFilespaces)
{
    const PythonWebServiceClient client(service->Url());
    const SecureString token = service->Secure("accessToken");
    const std::string workspace = service->Text("workspaceId");

    const auto list = client.ListFilespaces(workspace, token);
    // Fatal on mismatch, because the lines below index into the list.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0].name, "alpha");
    // Larger than 4294967295, so a size cut to 32 bits would fail here.
    EXPECT_EQ(list[0].size, 12345678901u);
    EXPECT_EQ(list[0].creationTime, "2026-01-02T03:04:05Z");
    EXPECT_EQ(list[0].legacyName, "alpha-legacy");
    EXPECT_EQ(list[0].hubDataEndpoints,
              (std::vector<std::string>{"https://hub-1.invalid:443", "https://hub-2.invalid:443"}));
    // "size" not an object, an object without "totalBytes", absent: all 0.
    EXPECT_EQ(list[1].size, 0u);
    EXPECT_EQ(list[2].size, 0u);
    EXPECT_EQ(list[3].size, 0u);
    EXPECT_EQ(list[3].creationTime, "");

    // A list element without "name" fails the whole listing.
    EXPECT_ANY_THROW(client.ListFilespaces(service->Text("brokenWorkspaceId"), token));

    const FilespaceLinkInfo twin = client.FindFilespaceByName(workspace, "twin", token);
    EXPECT_EQ(twin.id, list[2].id);
    // Names are compared with case: "alpha" exists, "Alpha" does not.
    EXPECT_EQ(ThrownText([&] { client.FindFilespaceByName(workspace, "Alpha", token); }),
              "ResourceNotFoundError: Filespace with name 'Alpha' not found");
    // The lookup by name tolerates a missing discovery endpoint and leaves it empty, whereas
    // GetFilespaceById below treats it as an error.
    EXPECT_EQ(client.FindFilespaceByName(workspace, "no-discovery", token).discoveryEndpoint, "");

    EXPECT_EQ(client.GetFilespaceById(workspace, list[0].id, token).discoveryEndpoint,
              "https://discovery.invalid/alpha");
    EXPECT_EQ(ThrownText([&] { client.GetFilespaceById(workspace, list[1].id, token); }),
              "ResourceNotFoundError: Unable to fetch discovery endpoint for filespace");
    // An id with "/", "?" and "#" reaches the service whole, as one segment.
    EXPECT_EQ(client.GetFilespaceById(workspace, "odd/id?x#y", token).name, "odd");
}

TEST_F(PythonWebServiceClientTest, BuildsLinkCredentialsFromTheKeyChain)
{
    const PythonWebServiceClient client(service->Url());
    const ServiceAccountAuth auth = client.AuthenticateServiceAccount(service->Secure("token"));
    const WorkspaceMemberKeys keys =
        client.GetWorkspaceMemberKeys(auth.workspaceId, auth.accessToken);
    const FilespaceLinkInfo alpha =
        client.FindFilespaceByName(auth.workspaceId, "alpha", auth.accessToken);

    // A static call that gets everything through its arguments, so sign-in, member keys and
    // filespace lookup must all come first.
    const FilespaceLinkCredentials link =
        PythonWebServiceClient::BuildLinkCredentials(auth, keys, alpha);
    // The fixture holds the key as Base64 of DER, while the credentials carry Base64 of PEM. Both
    // sides are brought to PEM text before they are compared.
    const SecureString expectedPem =
        WebCryptoHelper::ToPrivateKeyPem(Base64Decode(service->Chain("memberPrivateKeyDer")));
    EXPECT_EQ(Base64Decode<SecureString>(std::string(link.credentials.privateKey.data(),
                                                     link.credentials.privateKey.size())),
              expectedPem);
    // The secret in the credentials is the workspace's common key, not the secret part of the
    // service account token.
    EXPECT_EQ(Plain(link.credentials.secret), service->Chain("workspaceCommonKey"));
    EXPECT_EQ(Plain(link.credentials.token), service->Text("accessToken"));
    EXPECT_EQ(link.credentials.filespaceId, alpha.id);
    EXPECT_FALSE(link.credentials.webServiceUrl.has_value());
    EXPECT_EQ(link.discoveryEndpoint, alpha.discoveryEndpoint);
    EXPECT_EQ(link.hubDataEndpoints, alpha.hubDataEndpoints);

    // Only the secret is exchanged; the encrypted account key still belongs to the right one. The
    // mismatch must end in an exception, not in credentials with unusable keys.
    ServiceAccountAuth wrong = auth;
    wrong.secret =
        PythonWebServiceClient::ParseServiceAccountToken(service->Secure("wrongSecretToken"))
            .secret;
    EXPECT_THROW(PythonWebServiceClient::BuildLinkCredentials(wrong, keys, alpha),
                 WrongCredentialsException);
}

TEST_F(PythonWebServiceClientTest, HttpsVerifiesChainAndHostName)
{
    // A throw-away trusted CA and an unknown one, each issuing a certificate for 127.0.0.1, and
    // one from the trusted CA for another name.
    const TestCertificateAuthority trustedCa(folder, "trusted-ca", "trusted test CA");
    const TestCertificateAuthority unknownCa(folder, "unknown-ca", "unknown test CA");
    // Returns certificate and key in the order the StandIn constructor takes them.
    auto issue = [&](const std::string& name, const TestCertificateAuthority& ca,
                     const std::string& altName) {
        const CertificateFiles files = ca.Issue(name, "stand-in", {altName});
        return std::make_pair(files.certificate.string(), files.key.string());
    };
    // The client connects by address, so the certificate must name it as an IP entry.
    const auto trusted = issue("trusted-server", trustedCa, "IP:127.0.0.1");
    const auto unknown = issue("unknown-server", unknownCa, "IP:127.0.0.1");
    const auto otherHost = issue("other-host-server", trustedCa, "DNS:other.example");
    // Reads the test CA's certificate from the shared folder, so trustedCa has to be created
    // before this.
    const auto context =
        CreateDefaultClientContext({{"/etc/ssl/certs/ca-certificates.crt", "system CA bundle"},
                                    {folder / "trusted-ca.pem", "test CA"}});

    StandIn trustedService(trusted.first, trusted.second);
    const PythonWebServiceClient client(trustedService.Url("127.0.0.1", "https"), context);
    const ServiceAccountAuth auth =
        client.AuthenticateServiceAccount(trustedService.Secure("token"));
    EXPECT_EQ(auth.workspaceId, trustedService.Text("workspaceId"));

    // Refused in the handshake: an unknown issuer, then a certificate for another host.
    for (const auto& [server, cause] :
         std::vector<std::pair<std::pair<std::string, std::string>, std::string>>{
             {unknown, "certificate verify failed"}, {otherHost, "Unacceptable certificate"}})
    {
        // The token sent is one this service would accept, which leaves the certificate as the
        // reason for the failure.
        StandIn refused(server.first, server.second);
        const std::string text = ThrownText([&] {
            PythonWebServiceClient(refused.Url("127.0.0.1", "https"), context)
                .AuthenticateServiceAccount(refused.Secure("token"));
        });
        EXPECT_EQ(text.rfind("HTTP request failed: ", 0), 0u) << text;
        // The cause tells the two checks apart: the first text belongs to the issuer chain, the
        // second to the host name.
        EXPECT_NE(text.find(cause), std::string::npos) << text;
    }
    // Without a context of its own the client trusts the system's anchors only.
    const std::string system = ThrownText([&] {
        // The same server and token as in the successful sign-in above; only the context is left
        // out.
        PythonWebServiceClient(trustedService.Url("127.0.0.1", "https"))
            .AuthenticateServiceAccount(trustedService.Secure("token"));
    });
    EXPECT_EQ(system.rfind("HTTP request failed: ", 0), 0u) << system;
    EXPECT_NE(system.find("certificate verify failed"), std::string::npos) << system;
}

} // namespace PythonWebServiceClientTestsLocal
