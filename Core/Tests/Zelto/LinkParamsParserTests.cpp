#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/Base64.h"
#include "FileSystem/Auth/ServiceAccountCredentials.h"
#include "KeyStore/Common/SnapshotId.h"
#include "Zelto/Client/LinkParamsParser.h"

#include <Poco/JWT/JWTException.h>
#include <Poco/JWT/Signer.h>
#include <Poco/JWT/Token.h>

#include <gtest/gtest.h>

#include <functional>

namespace LinkParamsParserTestsLocal {

std::string TokenWithClaims(const std::map<std::string, std::string>& claims)
{
    Poco::JWT::Token token;
    for (const auto& [name, value] : claims)
    {
        token.payload().set(name, value);
    }
    return Poco::JWT::Signer("0123456789ABCDEF0123456789ABCDEF")
        .sign(token, Poco::JWT::Signer::ALGO_HS256);
}

const std::string serviceToken = "id:secret:workspace";

// A link request that passes every check: a service-account login with a workspace token.
HttpParameters CompleteLink()
{
    return {{"fileSystemName", "fs"},
            {"password", serviceToken},
            {"filespaceId", "fs-id"},
            {"unencryptedWorkspaceCommonKey", Base64EncodeSingleLine("common")},
            {"unencryptedPrivateKey", Base64EncodeSingleLine("private")},
            {"workspaceAccessToken", TokenWithClaims({{"email", "ann@example.com"}})},
            {"hubEndpoints", "hub1,hub2"}};
}

HttpParameters Without(HttpParameters parameters, const std::string& name)
{
    std::erase_if(parameters, [&](const auto& pair) { return pair.first == name; });
    return parameters;
}

HttpParameters With(HttpParameters parameters, const std::string& name, const std::string& value)
{
    parameters.emplace_back(name, value);
    return parameters;
}

// Runs parse and check as the link route does; returns "" or the message of the refusal.
std::string Refusal(const HttpParameters& parameters)
{
    try
    {
        const LinkToFileSystemParams link = ParseFileSystemParams(parameters);
        const bool passwordGiven = std::any_of(parameters.begin(), parameters.end(),
                                               [](const auto& p) { return p.first == "password"; });
        CheckRequiredLinkParams(link, passwordGiven, parameters);
        return "";
    }
    catch (const InvalidArgumentException&)
    {
        return CurrentExceptionToString("", ExceptionDetails::Brief);
    }
}

} // namespace LinkParamsParserTestsLocal

using namespace LinkParamsParserTestsLocal;

TEST(LinkParamsParserTest, FillsEveryFieldOfACompleteLinkRequest)
{
    HttpParameters parameters = CompleteLink();
    for (const auto& [name, value] : HttpParameters{{"mountPoint", "/mnt/a"},
                                                    {"label", "L"},
                                                    {"mountType", "smb"},
                                                    {"fuseAllowOther", "false"},
                                                    {"readonly", "false"},
                                                    {"suspended", ""},
                                                    {"rendezvousAddress", "r:1"},
                                                    {"rootPath", "/root"},
                                                    {"noMount", ""},
                                                    {"resetLocalFs", ""},
                                                    {"syncStaleMetadata", ""},
                                                    {"proxy", "p:3"},
                                                    {"idToken", "id"},
                                                    {"accessToken", "acc"},
                                                    {"fsKey", "key"},
                                                    {"webServiceUrl", ""},
                                                    {"mountType", "nfs"},
                                                    {"async", "1"}})
    {
        parameters.emplace_back(name, value);
    }
    const LinkToFileSystemParams link = ParseFileSystemParams(parameters);

    EXPECT_EQ(link.mountPoint, "/mnt/a");
    EXPECT_EQ(link.label, "L");
    EXPECT_FALSE(link.rootPoint);
    EXPECT_EQ(link.mountType, MountType::Smb); // an unknown value leaves the field
    EXPECT_TRUE(link.fuseAllowOther);          // presence counts, not the value
    EXPECT_FALSE(link.skipAddToFavorites);
    EXPECT_TRUE(link.readOnly);
    EXPECT_TRUE(link.suspended);
    EXPECT_EQ(link.mode, FileSystemMode::Live);
    EXPECT_EQ(static_cast<uint32_t>(link.snapshotId), 4294967295u);
    EXPECT_EQ(link.fileSystemName, "fs");
    EXPECT_EQ(link.principal.name, "");
    EXPECT_EQ(link.rendezvousAddress, "r:1");
    EXPECT_EQ(link.rootPath, "/root");
    EXPECT_TRUE(link.noMount && link.resetLocalFs && link.syncStaleMetadata);
    EXPECT_EQ(link.cacheLocationStrategy, CacheLocationStrategy::None);
    EXPECT_EQ(link.proxy, "p:3");
    EXPECT_EQ(link.tokens.idToken, "id");
    EXPECT_EQ(link.tokens.accessToken, "acc");
    EXPECT_EQ(link.fsKey, "key");
    EXPECT_EQ(link.crypto.secret, "common");
    EXPECT_EQ(link.crypto.privateKey, "private");
    EXPECT_EQ(link.crypto.filespaceId, "fs-id");
    EXPECT_EQ(link.crypto.webServiceUrl, std::optional<std::string>(""));
    EXPECT_EQ(link.hubEndpoints, (std::vector<std::string>{"hub1", "hub2"}));
}

TEST(LinkParamsParserTest, ChecksALinkRequestInOrder)
{
    const HttpParameters complete = CompleteLink();
    const struct
    {
        const char* what;
        HttpParameters parameters;
        const char* refusal;
    } cases[] = {
        {"complete", complete, ""},
        {"empty name comes first",
         With(Without(Without(complete, "fileSystemName"), "filespaceId"), "fileSystemName", ""),
         "Filespace name cannot be empty."},
        {"no password", Without(complete, "password"), "Missing argument \"password\"!"},
        {"Password is another name", With(Without(complete, "password"), "Password", serviceToken),
         "Missing argument \"password\"!"},
        {"sso passes the password check",
         With(Without(Without(complete, "password"), "workspaceAccessToken"), "provider", "sso"),
         "Missing argument \"workspaceAccessToken\"!"},
        {"SSO does not",
         With(Without(Without(complete, "password"), "workspaceAccessToken"), "provider", "SSO"),
         "Missing argument \"password\"!"},
        {"no filespace id", Without(complete, "filespaceId"), "Missing argument \"filespaceId\"!"},
        {"no common key",
         With(Without(complete, "unencryptedWorkspaceCommonKey"), "unencryptedWorkspaceCommonKey",
              ""),
         "Missing argument \"unencryptedWorkspaceCommonKey\"!"},
        {"no private key", Without(complete, "unencryptedPrivateKey"),
         "Missing argument \"unencryptedPrivateKey\"!"},
        {"no workspace token", Without(complete, "workspaceAccessToken"),
         "Missing argument \"workspaceAccessToken\"!"},
        {"user password with the token's email",
         With(Without(complete, "password"), "password", "pw"), ""},
        {"no hubs", Without(complete, "hubEndpoints"), "Missing argument \"hubEndpoints\"!"},
        {"an empty hub list value is one endpoint",
         With(Without(complete, "hubEndpoints"), "hubEndpoints", ""), ""},
        {"provider with a token", With(complete, "provider", "x"),
         "Parameter 'provider' is not expected when providing 'workspaceAccessToken'."},
        {"an empty provider counts as absent", With(complete, "provider", ""), ""},
        {"both cache strategies",
         With(With(complete, "resetCacheLocation", ""), "requireCacheDirExists", ""),
         "Invalid argument"},
        {"both cache strategies, other order",
         With(With(complete, "requireCacheDirExists", ""), "resetCacheLocation", ""),
         "Invalid argument"},
        {"a strategy twice",
         With(With(complete, "resetCacheLocation", ""), "resetCacheLocation", ""), ""},
        {"negative snapshot", With(complete, "snapshot", "-1"),
         "Snapshot ID '-1' is invalid, expected a positive integer"},
        {"snapshot not a number", With(complete, "snapshot", "7x"),
         "Snapshot ID '7x' is invalid, expected a positive integer"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Refusal(c.parameters), c.refusal) << c.what;
    }
}

TEST(LinkParamsParserTest, NoTokenContentWhenThePrincipalNameIsEmptyButNoServiceAccount)
{
    // A token whose "email" claim is empty yields the empty principal with a user password.
    HttpParameters parameters =
        Without(Without(CompleteLink(), "workspaceAccessToken"), "password");
    parameters.emplace_back("workspaceAccessToken", TokenWithClaims({{"email", ""}}));
    parameters.emplace_back("password", "pw");
    EXPECT_EQ(Refusal(parameters), "Missing token content!");
}

TEST(LinkParamsParserTest, DerivesThePrincipal)
{
    const std::string token = TokenWithClaims({{"email", "ann@example.com"}});
    const struct
    {
        HttpParameters parameters;
        std::string name;
        std::string provider;
    } cases[] = {
        {{}, "root", ""},
        {{{"user", ""}}, "root", ""},
        {{{"user", "a"}, {"provider", "p"}, {"user", "b"}}, "b", "p"},
        {{{"workspaceAccessToken", token}, {"user", "bob"}}, "ann@example.com", ""},
        {{{"workspaceAccessToken", token}, {"password", serviceToken}}, "", ""},
        // The lookup ignores case and takes the first occurrence.
        {{{"WorkspaceAccessToken", token}, {"PASSWORD", serviceToken}, {"password", "x"}}, "", ""},
    };
    for (const auto& c : cases)
    {
        const LinkToFileSystemParams link = ParseFileSystemParams(c.parameters);
        EXPECT_EQ(link.principal.name, c.name);
        EXPECT_EQ(link.principal.provider, c.provider);
        EXPECT_EQ(link.principal.kind, Auth::UserPrincipalType);
    }

    EXPECT_THROW(ParsePrincipalFromToken({{"workspaceAccessToken", "not.a-token"}}),
                 Poco::Exception);
    EXPECT_FALSE(ParsePrincipalFromToken({{"workspaceAccessToken", ""}, {"provider", "x"}}));
}

TEST(LinkParamsParserTest, SnapshotModesAndHubListsFollowTheLastOccurrence)
{
    LinkToFileSystemParams link = ParseFileSystemParams({{"snapshot", "7"}, {"allSnapshots", ""}});
    EXPECT_EQ(link.mode, FileSystemMode::AllSnapshots);
    EXPECT_EQ(link.snapshotId, 7);

    link = ParseFileSystemParams({{"allSnapshots", ""}, {"snapshot", "4294967294"}});
    EXPECT_EQ(link.mode, FileSystemMode::SingleSnapshot);
    EXPECT_EQ(static_cast<uint32_t>(link.snapshotId), 4294967294u);

    const struct
    {
        std::string value;
        std::vector<std::string> endpoints;
    } hubs[] = {{"a,,b", {"a", "b"}}, {"", {""}}, {",a", {"", "a"}}, {"a,", {"a", ""}}};
    for (const auto& h : hubs)
    {
        EXPECT_EQ(ParseFileSystemParams({{"hubEndpoints", "x,y,z"}, {"hubEndpoints", h.value}})
                      .hubEndpoints,
                  h.endpoints)
            << h.value;
    }
}

TEST(LinkParamsParserTest, SnapshotIdsAreUnsignedDecimalsOnly)
{
    EXPECT_EQ(ParseSnapshotId("0"), 0u);
    EXPECT_EQ(ParseSnapshotId("4294967295"), 4294967295u);
    for (const char* bad : {"", "-1", "+1", " 1", "1 ", "4294967296", "0x10"})
    {
        EXPECT_THROW(ParseSnapshotId(bad), InvalidArgumentException) << bad;
    }
}

TEST(LinkParamsParserTest, RecognisesTheServiceAccountTokenForm)
{
    EXPECT_TRUE(Auth::IsServiceAccountCredentials("", "a:b:c"));
    for (const char* bad : {"a:b", "a:b:c:d", ":b:c", "a::c", "a:b:"})
    {
        EXPECT_FALSE(Auth::IsServiceAccountCredentials("", bad)) << bad;
    }
    EXPECT_FALSE(Auth::IsServiceAccountCredentials("user", "a:b:c"));
}

TEST(LinkParamsParserTest, MountParametersAreScannedByExactName)
{
    const MountParamsBase mount = ParseMountParams({{"MountPoint", "/x"},
                                                    {"mountPoint", "/a"},
                                                    {"mountPoint", ""},
                                                    {"rootPoint", "r"},
                                                    {"skipAddToFavorites", "0"},
                                                    {"mountType", "smb"},
                                                    {"mountType", "fuse"}});
    EXPECT_EQ(mount.mountPoint, "");
    EXPECT_EQ(mount.rootPoint, "r");
    EXPECT_FALSE(mount.label);
    EXPECT_TRUE(mount.skipAddToFavorites);
    EXPECT_FALSE(mount.fuseAllowOther);
    EXPECT_EQ(mount.mountType, MountType::Fuse);
}
