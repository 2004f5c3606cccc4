#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/IdServiceActorTestSupport.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "Session/Hub/SessionOnDirectRoad.h"
#include "Session/ServerSessionActor.h"
#include "Session/ServerSessionWorld.h"
#include "Session/SessionProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubServices.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerSessionIdServiceTestLocal {
namespace {

using namespace SessionTest;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using ServiceTest::Probe;

// The filespace login of the identity service over its scripted web service, which hands out
// filespace tokens signed with the stand-in hub's key; the hub on the direct road of the same
// virtual clock.
class ServerSessionWithIdService : public ::testing::Test
{
protected:
    ServerSessionWithIdService()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        hub = std::make_unique<TestHub>(options, world.system);
        TestActorSystem& system = world.system;
        const DirectRoadSession road =
            StartOnDirectRoad(system, *hub, world.idService, {"EchoProbe"});
        session = road.session;
        probe = road.probes.at(0);
        told = std::make_shared<Told>();
        const ActorRef observer =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Observer", [told = told] {
                return std::make_unique<RecordingObserver>(told);
            });
        ActorsTest::Call(system, session, &SessionTokenObservable::RegisterSessionTokenObserver,
                         observer);
    }

    ~ServerSessionWithIdService() override
    {
        DirectRoadSession{session, {probe}}.StopProbes(world.system);
    }

    std::future<void> StartLogin()
    {
        auto login = ActorsTest::SendCall(
            0, session, &ServerSession::WebServiceLogin,
            world.Credentials(IdServiceTest::Jwt(IdServiceTest::UserClaims())));
        world.system.RunUntilIdle();
        return login;
    }

    ScratchFolder folder;
    TestHubOptions options;
    IdServiceTest::IdWorld world;
    std::unique_ptr<TestHub> hub;
    ActorRef session;
    ActorRef probe;
    std::shared_ptr<Told> told;
};

TEST_F(ServerSessionWithIdService, TheSessionTokenReachesTheProxiesBeforeTheLoginReturns)
{
    const std::string filespaceToken =
        HubTest::HubJwtMaker(options.tokenKeyFile).Make("alice", options.filespaceId);
    world.ScriptLogin(filespaceToken, IdServiceTest::IdWorld::Principal({}));
    std::future<void> login = StartLogin();
    ASSERT_TRUE(IsReady(login));
    login.get();

    const std::string token =
        ActorsTest::Call(world.system, session, &ServerSession::GetSessionToken);
    ASSERT_TRUE(hub->Sessions().Find(token).has_value());
    EXPECT_EQ(hub->Sessions().Find(token)->principal, "alice");
    EXPECT_EQ(told->tokens, std::vector<std::string>{token});
    auto call = ActorsTest::SendCall(0, probe, &Probe::Call, std::int64_t{5000});
    world.system.RunUntilIdle();
    EXPECT_NO_THROW(call.get());
    const UserTokens tokens =
        ActorsTest::Call(world.system, session, &SessionFilespaceTokenAccessor::GetFilespaceTokens);
    EXPECT_EQ(std::string(tokens.accessToken.data(), tokens.accessToken.size()), filespaceToken);
}

// A web service that refuses the credentials is "Unauthorized!"; one that is out of reach is
// reported as what it is.
TEST_F(ServerSessionWithIdService, RefusalAndOutageOfTheWebService)
{
    world.script->filespaceLogin.ThenFail(UnauthorizedException("Invalid workspace token"));
    std::future<void> refused = StartLogin();
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused), "Unauthorized!");

    world.script->filespaceLogin.ThenFail(TimeoutException("web service timed out"));
    std::future<void> outage = StartLogin();
    EXPECT_EQ(FailureOf<TimeoutException>(outage), "web service timed out");
    EXPECT_EQ(hub->Sessions().Count(), 0u);
}

} // namespace
} // namespace ServerSessionIdServiceTestLocal
