#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/FilespaceMemberData.h"
#include "FileSystem/Auth/IdServiceActorTestSupport.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/UserSession/CryptoChangeObservable.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "FileSystem/Auth/UserSession/IdGuard.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace IdServiceActorTestLocal {

using namespace IdServiceTest;

enum class Road
{
    WorkspaceToken,
    ServiceAccount
};

enum class PassedUrl
{
    Absent,
    Equal,
    Different
};

struct LoginRoadCase
{
    const char* name;
    Road road;
    PassedUrl url;
    // Empty: the login succeeds.
    std::string error;
    std::vector<std::string> webServiceCalls;
};

Auth::ServiceAccountData Account()
{
    Auth::ServiceAccountData account;
    account.id = "99999999-8888-7777-6666-555555555555";
    account.workspaceId = "workspace-sa";
    account.memberId = boost::uuids::to_string(userPrincipal);
    account.name = "backup robot";
    return account;
}

std::vector<std::string> Operations(const WebServiceTest::WebServiceScript& script)
{
    std::vector<std::string> operations;
    for (const auto& call : script.Calls())
    {
        operations.push_back(call.operation);
    }
    return operations;
}

} // namespace IdServiceActorTestLocal

using namespace IdServiceActorTestLocal;

class IdServiceLoginRoadTest : public ::testing::TestWithParam<LoginRoadCase>
{};

TEST_P(IdServiceLoginRoadTest, TokenKindAndPassedUrlChooseTheRoad)
{
    const LoginRoadCase& param = GetParam();
    IdWorld world;
    world.ScriptLogin("fs-token", IdWorld::Principal({}));
    world.script->fetchServiceAccount.Then(Account());

    const std::string token =
        param.road == Road::WorkspaceToken ? Jwt(UserClaims()) : "zsa:robot-1:secret";
    std::optional<std::string> url;
    if (param.url == PassedUrl::Equal)
    {
        url = webServiceUrl;
    }
    else if (param.url == PassedUrl::Different)
    {
        url = "https://other.example.com";
    }

    const std::string failure = FailureOf<InvalidArgumentException>(
        [&] { world.Call(&Auth::FilespaceLoginControl::Login, world.Credentials(token, url)); });

    EXPECT_EQ(param.webServiceCalls, Operations(*world.script));
    const auto environment = world.Call(&Auth::IdService::GetLoginEnvironment);
    if (!param.error.empty())
    {
        EXPECT_EQ(param.error, failure);
        EXPECT_TRUE(environment.principalId.is_nil());
        return;
    }
    ASSERT_EQ("<not thrown>", failure);
    EXPECT_EQ(userPrincipal, environment.principalId);
    EXPECT_EQ("filespace-1", environment.filespaceId);
    if (param.road == Road::WorkspaceToken)
    {
        EXPECT_EQ(webServiceUrl, world.script->webServiceUrl);
        EXPECT_EQ("workspace-1", environment.workspaceId);
        EXPECT_EQ("user@example.com", environment.email);
        EXPECT_EQ(userId, environment.userId);
        EXPECT_FALSE(environment.serviceAccountId);
    }
    else
    {
        EXPECT_EQ(*url, world.script->webServiceUrl);
        EXPECT_EQ("workspace-sa", environment.workspaceId);
        EXPECT_EQ("backup robot", environment.email);
        EXPECT_FALSE(environment.userId);
        EXPECT_EQ(Uuid(Account().id), environment.serviceAccountId);
        EXPECT_EQ("zsa:robot-1:secret",
                  world.script->CallsOf("FetchServiceAccount")[0].arguments[0]);
    }
    const auto login = world.script->CallsOf("FilespaceLogin").at(0);
    EXPECT_EQ(environment.workspaceId, login.arguments[0]);
    EXPECT_EQ("filespace-1", login.arguments[1]);
    EXPECT_EQ(token, login.arguments[2]);
    EXPECT_EQ("fs-token", world.Call(&Auth::FilespaceLoginControl::GetActiveFilespaceToken));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, IdServiceLoginRoadTest,
    ::testing::Values(
        LoginRoadCase{"TokenWithoutUrl",
                      Road::WorkspaceToken,
                      PassedUrl::Absent,
                      "",
                      {"SetWebServiceUrl", "FilespaceLogin", "FetchCurrentPrincipal"}},
        LoginRoadCase{"TokenWithEqualUrl",
                      Road::WorkspaceToken,
                      PassedUrl::Equal,
                      "",
                      {"SetWebServiceUrl", "FilespaceLogin", "FetchCurrentPrincipal"}},
        LoginRoadCase{"TokenWithDifferentUrl",
                      Road::WorkspaceToken,
                      PassedUrl::Different,
                      "webServiceUrl from token and passed argument mismatch",
                      {}},
        LoginRoadCase{"ServiceAccountWithoutUrl",
                      Road::ServiceAccount,
                      PassedUrl::Absent,
                      "webServiceUrl is required for service account authentication",
                      {}},
        LoginRoadCase{"ServiceAccountWithUrl",
                      Road::ServiceAccount,
                      PassedUrl::Different,
                      "",
                      {"SetWebServiceUrl", "FetchServiceAccount", "FilespaceLogin",
                       "FetchCurrentPrincipal"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdServiceActorTest, BeforeLoginEveryOperationAnswersAsLoggedOut)
{
    // The in-memory filespace's actor, without a web service, answers the same.
    for (const bool withWebService : {true, false})
    {
        IdWorld world(withWebService);
        EXPECT_EQ("No active session", FailureOf<InvalidSessionException>([&] {
                      world.Call(&Auth::FilespaceLoginControl::GetActiveFilespaceToken);
                  }));
        EXPECT_EQ("You must link to the filespace first", FailureOf<UnauthorizedException>([&] {
                      world.Call(&Auth::IdGuard::VerifyAndGetCurrentMember, SecureString("ws"));
                  }));
        const std::string wrongCredentials =
            "Hmm, that didn't work. Please check your username / password.";
        EXPECT_EQ(wrongCredentials, FailureOf<WrongCredentialsException>(
                                        [&] { world.Call(&Auth::IdService::GetConfigCrypto); }));
        EXPECT_EQ(wrongCredentials, FailureOf<WrongCredentialsException>(
                                        [&] { world.Call(&Auth::IdService::GetUserCrypto); }));
        const auto environment = world.Call(&Auth::IdService::GetLoginEnvironment);
        EXPECT_TRUE(environment.principalId.is_nil());
        EXPECT_TRUE(environment.email.empty() && environment.workspaceId.empty() &&
                    environment.filespaceId.empty());
        EXPECT_FALSE(environment.isAdmin || environment.userId || environment.serviceAccountId);
        EXPECT_EQ(nullptr, world.Call(&Auth::IdService::GetAdminCrypto));
        EXPECT_TRUE(world.Call(&Auth::IdService::GetPrincipalCryptos).empty());
        EXPECT_TRUE(world.script->Calls().empty());
    }
}

TEST(IdServiceActorTest, LoginBuildsTheKeyMaterialFromTheCredentials)
{
    IdWorld world;
    world.ScriptLogin("fs-token", IdWorld::Principal({}, true));
    world.Login();

    const auto configCrypto = world.Call(&Auth::IdService::GetConfigCrypto);
    ASSERT_TRUE(configCrypto);
    EXPECT_EQ(SecureString(32, 'S'), configCrypto->GetConfigKey());
    const auto userCrypto = world.Call(&Auth::IdService::GetUserCrypto);
    ASSERT_TRUE(userCrypto);
    EXPECT_EQ(Key(0).pem, userCrypto->ExportKeys().second);
    EXPECT_TRUE(world.Call(&Auth::IdService::GetLoginEnvironment).isAdmin);
    // The first refresh entered the user's own crypto and told nobody.
    const auto cryptos = world.Call(&Auth::IdService::GetPrincipalCryptos);
    ASSERT_EQ(1u, cryptos.size());
    EXPECT_EQ(userCrypto, cryptos.at(userPrincipal));
    EXPECT_TRUE(world.notifications->empty());
    const auto refresh = world.script->CallsOf("FetchCurrentPrincipal").at(0);
    EXPECT_EQ((std::vector<std::string>{"workspace-1", "filespace-1", "fs-token"}),
              refresh.arguments);
}

TEST(IdServiceActorTest, VerifiesThatAWorkspaceTokenBelongsToTheLoggedInMember)
{
    IdWorld world;
    world.ScriptLogin("fs-token", IdWorld::Principal({}, true));
    world.Login();

    Auth::WorkspaceMemberData member;
    member.id = userPrincipal;
    member.email = "user@example.com";
    member.workspaceId = "workspace-1";
    Auth::WorkspaceMemberData stranger = member;
    stranger.id = Uuid("00000000-0000-0000-0000-0000000000ff");
    world.script->fetchWorkspaceMember.Then(stranger).Then(member);

    EXPECT_EQ("Invalid workspace token", FailureOf<UnauthorizedException>([&] {
                  world.Call(&Auth::IdGuard::VerifyAndGetCurrentMember, SecureString("ws-other"));
              }));
    const Auth::FilespaceMemberData verified =
        world.Call(&Auth::IdGuard::VerifyAndGetCurrentMember, SecureString("ws-mine"));
    EXPECT_EQ(userPrincipal, verified.id);
    EXPECT_EQ("user@example.com", verified.email);
    EXPECT_TRUE(verified.isAdmin);
    const auto calls = world.script->CallsOf("FetchWorkspaceMember");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"workspace-1", "ws-mine"}), calls[1].arguments);
}

TEST(IdServiceActorTest, FailedReloginKeepsTheEarlierIdentityAndOneRefreshChainRemains)
{
    IdWorld world;
    world.ScriptLogin("fs-1", IdWorld::Principal({}, true));
    world.Login();
    const auto userCrypto = world.Call(&Auth::IdService::GetUserCrypto);

    // The filespace login fails, then the first refresh of the next attempt.
    world.script->filespaceLogin.ThenFail(UnauthorizedException("filespace refused"));
    auto otherClaims = UserClaims();
    otherClaims["workspaceId"] = "workspace-2";
    otherClaims["principalId"] = "22222222-2222-2222-2222-222222222222";
    EXPECT_EQ("filespace refused", FailureOf<UnauthorizedException>([&] {
                  world.Call(&Auth::FilespaceLoginControl::Login,
                             world.Credentials(Jwt(otherClaims)));
              }));
    world.script->filespaceLogin.Then(IdWorld::Tokens("fs-2"));
    world.script->fetchCurrentPrincipal.ThenFail(std::runtime_error("principal lookup failed"));
    EXPECT_EQ("principal lookup failed", FailureOf<std::runtime_error>([&] {
                  world.Call(&Auth::FilespaceLoginControl::Login,
                             world.Credentials(Jwt(otherClaims)));
              }));

    const auto environment = world.Call(&Auth::IdService::GetLoginEnvironment);
    EXPECT_EQ(userPrincipal, environment.principalId);
    EXPECT_EQ("workspace-1", environment.workspaceId);
    // A login that begins drops the admin flag until a refresh confirms it again.
    EXPECT_FALSE(environment.isAdmin);
    EXPECT_EQ("fs-1", world.Call(&Auth::FilespaceLoginControl::GetActiveFilespaceToken));
    EXPECT_EQ(userCrypto, world.Call(&Auth::IdService::GetUserCrypto));
    const auto cryptos = world.Call(&Auth::IdService::GetPrincipalCryptos);
    EXPECT_EQ(1u, cryptos.size());
    EXPECT_EQ(1u, cryptos.count(userPrincipal));

    // A second successful login: from then on one refresh per interval, not two.
    world.script->fetchCurrentPrincipal.Always(IdWorld::Principal({}, true));
    world.ScriptLogin("fs-3", IdWorld::Principal({}, true));
    world.Login();
    const std::size_t before = world.CallCount("FetchCurrentPrincipal");
    world.system.AdvanceTime(20000);
    EXPECT_EQ(before + 1, world.CallCount("FetchCurrentPrincipal"));
    world.system.AdvanceTime(20000);
    EXPECT_EQ(before + 2, world.CallCount("FetchCurrentPrincipal"));
    EXPECT_EQ(1u, world.system.PendingDelayedCount());
    EXPECT_TRUE(world.Call(&Auth::IdService::GetLoginEnvironment).isAdmin);
    EXPECT_EQ("fs-3", world.script->CallsOf("FetchCurrentPrincipal").back().arguments[2]);
}

TEST(IdServiceActorTest, StopInvalidatesTheAccessTokenOnceAndEndsTheRefreshes)
{
    {
        IdWorld neverLoggedIn;
        neverLoggedIn.system.StopActor(neverLoggedIn.idService, 10);
        EXPECT_TRUE(neverLoggedIn.script->Calls().empty());
    }

    IdWorld world;
    world.ScriptLogin("fs-token", IdWorld::Principal({}));
    world.script->invalidateFilespaceToken.Always(WebServiceTest::Done{});
    world.Login();
    const std::size_t refreshes = world.CallCount("FetchCurrentPrincipal");

    world.system.StopActor(world.idService, 10);
    world.system.AdvanceTime(60000);

    const auto invalidations = world.script->CallsOf("InvalidateFilespaceToken");
    ASSERT_EQ(1u, invalidations.size());
    EXPECT_EQ((std::vector<std::string>{"workspace-1", "fs-token"}), invalidations[0].arguments);
    EXPECT_EQ(refreshes, world.CallCount("FetchCurrentPrincipal"));
}

TEST(IdServiceActorTest, ObserverRegistrationIsIdempotent)
{
    IdWorld world;
    world.ScriptLogin("fs-token", IdWorld::Principal({}));
    world.Login();
    const Auth::GroupCrypto group{Uuid("33333333-3333-3333-3333-333333333333"),
                                  {ChainLink(*Key(0).helper, Key(1).der)}};
    world.script->fetchCurrentPrincipal.Then(IdWorld::Principal({group}))
        .Then(IdWorld::Principal({}))
        .Always(IdWorld::Principal({group}));

    const std::shared_ptr<ActorRefBase> observer = world.observer;
    world.Call(&Auth::CryptoChangeObservable::RegisterCryptoChangeObserver, observer);
    world.Call(&Auth::CryptoChangeObservable::RegisterCryptoChangeObserver, observer);
    world.system.AdvanceTime(20000);
    ASSERT_EQ(1u, world.notifications->size());
    EXPECT_EQ(2u, world.notifications->back().size());

    // Deregistering an unknown reference changes nothing; the registered one is
    // then removed.
    world.Call(&Auth::CryptoChangeObservable::DeregisterCryptoChangeObserver,
               std::shared_ptr<ActorRefBase>(world.webService));
    world.system.AdvanceTime(20000);
    ASSERT_EQ(2u, world.notifications->size());
    EXPECT_EQ(1u, world.notifications->back().size());

    world.Call(&Auth::CryptoChangeObservable::DeregisterCryptoChangeObserver, observer);
    world.system.AdvanceTime(20000);
    EXPECT_EQ(2u, world.notifications->size());
    EXPECT_EQ(2u, world.Call(&Auth::IdService::GetPrincipalCryptos).size());
}

TEST(IdServiceActorTest, TokenIssuerIsUsedOnlyOverHttpsOrLoopbackHttp)
{
    {
        IdWorld world;
        auto claims = UserClaims();
        claims["iss"] = "http://ws.example.com";
        EXPECT_EQ("Hmm, that didn't work. Please check your username / password.",
                  FailureOf<WrongCredentialsException>([&] {
                      world.Call(&Auth::FilespaceLoginControl::Login,
                                 world.Credentials(Jwt(claims)));
                  }));
        EXPECT_TRUE(world.script->Calls().empty());
        EXPECT_TRUE(world.Call(&Auth::IdService::GetLoginEnvironment).principalId.is_nil());
    }
    IdWorld world;
    world.ScriptLogin("fs-token", IdWorld::Principal({}));
    auto claims = UserClaims();
    claims["iss"] = "http://127.0.0.1:8080";
    world.Call(&Auth::FilespaceLoginControl::Login, world.Credentials(Jwt(claims)));
    EXPECT_EQ("http://127.0.0.1:8080", world.script->webServiceUrl);
}
