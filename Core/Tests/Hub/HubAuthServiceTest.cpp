/*
 * Checks how users log in to the hub and how their tokens and sessions end. A password login gives
 * an access and a refresh token, the access token is exchanged for a session token, and an echo
 * shows which user that session belongs to. Most tests do this against a hub object built from the
 * fixture's options, which have to be final before the hub is created. Others work directly on the
 * challenge table and on the users file reader, and the last one repeats the login against a hub
 * process over TLS.
 */
#include "Support/Hub/HubAuthService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Session/Authentication/ClientAuthContext.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubAuthServiceTestLocal {
namespace {

// Copies a secret into a plain string, so that the tests can compare, cut and print it.
std::string Text(const SecureString& secret)
{
    return std::string(secret.begin(), secret.end());
}

using namespace std::chrono_literals;
using HubTest::HubClient;
using HubTest::HubUserSpec;

// Replaces what the file held. Binary mode keeps line ends as given, which the "\r\n" case needs,
// and the temporary stream closes at the end of its statement, so the file is complete when the
// path is returned.
std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

class HubAuthServiceTest : public ::testing::Test
{
protected:
    HubAuthServiceTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        // The last field marks a user who logs in without proof: guest needs no password, alice
        // does.
        options.users = {{"alice", "correct horse", false}, {"guest", "", true}};
    }

    // The session token of a password login of alice.
    std::string AliceSession(HubClient& client)
    {
        // Two steps: the password gives the tokens, then the access token opens the session whose
        // token is returned.
        const HubTest::HubPasswordLogin login = client.PasswordLogin("alice", "correct horse");
        return client.LegacyLogin(login.tokens.accessToken, "");
    }

    ScratchFolder folder;
    TestHubOptions options;
};

TEST_F(HubAuthServiceTest, PasswordLoginGivesTokensThatOpenASession)
{
    // The hub is built from the options as they are now, so a test that needs other users or
    // lifetimes sets them before this point.
    TestHub hub(options);
    HubClient client(hub, true);
    const HubTest::HubPasswordLogin login = client.PasswordLogin("alice", "correct horse");
    EXPECT_EQ(login.loginType, "SCRAM");
    // The access token is the hub's login token for the user.
    const HubTest::HubTokenClaims claims =
        HubTest::VerifyHubToken(HubTest::ReadHubTokenKey(options.tokenKeyFile),
                                Text(login.tokens.accessToken), options.filespaceId);
    EXPECT_EQ(claims.subject, "alice");
    const std::string session = client.LegacyLogin(login.tokens.accessToken, "");
    EXPECT_EQ(client.Echo("ping", session), (HubTest::HubEchoAnswer{"ping", "alice"}));

    // The refresh token opens no session, by either login.
    EXPECT_THROW(client.LegacyLogin(login.tokens.refreshToken, ""), UnauthorizedException);
    EXPECT_THROW(client.Login(login.tokens.refreshToken), UnauthorizedException);

    // A user without proof is told so at once and gets no tokens.
    const HubTest::HubPasswordLogin guest = client.PasswordLogin("guest", "anything");
    EXPECT_EQ(guest.loginType, "DEFAULT");
    EXPECT_TRUE(guest.tokens.accessToken.empty());
    EXPECT_TRUE(guest.tokens.refreshToken.empty());
}

TEST_F(HubAuthServiceTest, WrongPasswordsUnknownUsersAndReplayedProofsAreRefused)
{
    TestHub hub(options);
    HubClient client(hub, true);
    // One text for both cases, so the answer does not tell whether the name or the password was
    // wrong. The blank after "correct horse " counts as part of the password.
    const std::string refused = "Invalid user name or password.";
    EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                  [&] { client.PasswordLogin("alice", "correct horse "); }),
              refused);
    EXPECT_EQ(
        ThrownMessage<UnauthorizedException>([&] { client.PasswordLogin("mallory", "guess"); }),
        refused);

    // An unknown user's challenge looks like anyone's, and the hub's part extends the nonce.
    ClientAuthContext context("mallory", SecureString("guess"));
    // A table of its own, apart from the hub's, so that the challenges can be looked at directly.
    // It knows only alice.
    HubTest::HubAuthTable table({{"alice", "correct horse", false}});
    const HubTest::HubAuthTable::Challenge unknown =
        table.Open("mallory", context.GetAuthInitParams().clientNonce);
    EXPECT_FALSE(unknown.withoutProof);
    // 32 characters: the 16 the client sent, followed by 16 from the hub.
    EXPECT_EQ(unknown.nonce.size(), 32u);
    EXPECT_EQ(unknown.nonce.substr(0, 16), context.GetAuthInitParams().clientNonce);
    EXPECT_EQ(unknown.entry.salt.size(), 16u);
    EXPECT_EQ(unknown.entry.iterations, 210000);

    // A right proof is taken once: its challenge is gone afterwards.
    ClientAuthContext alice("alice", SecureString("correct horse"));
    const HubTest::HubAuthTable::Challenge challenge =
        table.Open("alice", alice.GetAuthInitParams().clientNonce);
    AuthChallengeParams params{"SCRAM", challenge.nonce, {challenge.entry}, {}};
    alice.SetAuthChallenge(params);
    const std::string proof = Text(alice.GenerateAuthProof().scramProofs.at(0));
    // A proof cut to 63 characters is refused. The test then opens a fresh challenge instead of
    // trying the first one again.
    EXPECT_FALSE(table.Prove(challenge.nonce, proof.substr(0, 63)));
    const HubTest::HubAuthTable::Challenge again =
        table.Open("alice", alice.GetAuthInitParams().clientNonce);
    alice.SetAuthChallenge(AuthChallengeParams{"SCRAM", again.nonce, {again.entry}, {}});
    // Computed from the second challenge, since a proof belongs to the nonce it was made for.
    const std::string second = Text(alice.GenerateAuthProof().scramProofs.at(0));
    EXPECT_EQ(table.Prove(again.nonce, second), "alice");
    // The same nonce and proof as a line before: only the first use counts.
    EXPECT_FALSE(table.Prove(again.nonce, second));
}

TEST_F(HubAuthServiceTest, RenewalNeedsAValidRefreshToken)
{
    TestHub hub(options);
    HubClient client(hub, true);
    const HubTest::HubPasswordLogin login = client.PasswordLogin("alice", "correct horse");
    const TokensParams renewed = client.RenewTokens(login.tokens.refreshToken);
    EXPECT_FALSE(renewed.refreshToken.empty());
    const std::string session = client.LegacyLogin(renewed.accessToken, "");
    EXPECT_EQ(client.Echo("x", session).principal, "alice");
    // The refresh token that came from a renewal can be used for the next one, so renewals can be
    // chained.
    EXPECT_FALSE(client.RenewTokens(renewed.refreshToken).accessToken.empty());

    // An access token is validly signed but of the wrong kind, the second is no token at all, and
    // the third is empty.
    for (const SecureString& bad :
         {login.tokens.accessToken, SecureString("not.a.jwt"), SecureString()})
    {
        EXPECT_THROW(client.RenewTokens(bad), UnauthorizedException) << Text(bad);
    }

    TestHubOptions shortLived = options;
    // A negative lifetime makes the refresh token expired from the moment it is issued, so the
    // test need not wait. The password login itself still succeeds.
    shortLived.tokenLifetimes.refresh = -1s;
    TestHub expiring(shortLived);
    HubClient late(expiring, false);
    const HubTest::HubPasswordLogin stale = late.PasswordLogin("alice", "correct horse");
    EXPECT_THROW(late.RenewTokens(stale.tokens.refreshToken), UnauthorizedException);
}

TEST_F(HubAuthServiceTest, ExpiredSessionsAreRefusedUntilTheNextLogin)
{
    TestHub hub(options);
    HubClient client(hub, true);
    const std::string session = AliceSession(client);
    // Dropping the sessions has the effect of their expiry. The users stay known, so a new login
    // works at once.
    hub.Sessions().Clear();
    EXPECT_THROW(client.Echo("x", session), UnauthorizedException);
    EXPECT_EQ(client.Echo("y", AliceSession(client)).payload, "y");
}

TEST(HubUsersTest, UsersFilesAndTheirErrors)
{
    const ScratchFolder folder;
    // Covers a comment, an empty line, a line ending in "\r\n" and both keywords; only the three
    // user lines give entries.
    const std::filesystem::path file = WriteFile(
        folder.Path() / "users",
        "# the hub's users\n\npassword alice correct horse  \r\ndefault guest\npassword b x\n");
    const std::vector<HubUserSpec> users = HubTest::ReadHubUsers(file);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "alice");
    // The password is the rest of the line: its inner blank and the two trailing ones stay, and
    // only the line end is removed.
    EXPECT_EQ(users[0].password, "correct horse  ");
    EXPECT_FALSE(users[0].withoutProof);
    EXPECT_EQ(users[1].name, "guest");
    EXPECT_TRUE(users[1].withoutProof);
    EXPECT_EQ(users[2].password, "x");

    struct Case
    {
        std::string text;
        std::string error;
    };
    for (const Case& c : {
             Case{"password alice\n", "line 1: no password"},
             Case{"password alice \n", "line 1: no password"},
             Case{"\npassword\n", "line 2: no user name"},
             Case{"default guest pw\n", "line 1: a user without proof takes no password"},
             Case{"admin root pw\n", "line 1: unknown keyword \"admin\""},
             Case{"default a\npassword a b\n", "line 2: user a given twice"},
         })
    {
        const std::filesystem::path bad = WriteFile(folder.Path() / "bad", c.text);
        EXPECT_EQ(ThrownMessage<std::runtime_error>([&] { HubTest::ReadHubUsers(bad); }),
                  "users file " + bad.string() + " " + c.error);
    }
    EXPECT_THROW(HubTest::ReadHubUsers(folder.Path() / "missing"), std::runtime_error);
    // The table checks for duplicates itself, which covers users that did not come from a file.
    EXPECT_THROW(HubTest::HubAuthTable({{"a", "x", false}, {"a", "y", false}}),
                 std::invalid_argument);
}

TEST_F(HubAuthServiceTest, TheHubProcessLogsUsersOfItsUsersFileIn)
{
    const HubTestCertificates certificates("hub");
    // Without the fixture's users, alice can be known only from the file.
    options.users.clear();
    options.usersFile = WriteFile(folder.Path() / "users", "password alice correct horse\n");
    TestHubProcess hub(options, certificates.Hub());
    HubClient client(certificates, options.filespaceId, hub.Port());
    const std::string session = AliceSession(client);
    EXPECT_EQ(client.Echo("over TLS", session).principal, "alice");
    EXPECT_THROW(client.PasswordLogin("alice", "wrong"), UnauthorizedException);

    // The command is refused because of its argument; the plain form after it is what ends the
    // sessions.
    EXPECT_EQ(hub.Command("expire-sessions now"), "ERR expire-sessions takes no arguments");
    EXPECT_EQ(hub.Command("expire-sessions"), "OK");
    EXPECT_EQ(hub.Command("sessions"), R"({"sessions":0})");
    EXPECT_THROW(client.Echo("x", session), UnauthorizedException);
    EXPECT_EQ(client.Echo("again", AliceSession(client)).payload, "again");
    EXPECT_EQ(hub.Quit(), 0);

    // A bad users file keeps the hub from starting.
    options.usersFile = WriteFile(folder.Path() / "bad", "admin root\n");
    // The failed start shows as an exception from the constructor, so no process object is left to
    // quit.
    EXPECT_THROW(TestHubProcess(options, certificates.Hub()), std::runtime_error);
}

} // namespace
} // namespace HubAuthServiceTestLocal
