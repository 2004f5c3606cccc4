#include "FileSystem/Client/ClientWebServiceHeaders.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Service/ServiceBase/SessionFilespaceTokenAccessor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientWebServiceHeadersTestLocal {
namespace {

class ClientWebServiceHeadersTest : public ::testing::Test
{
protected:
    ClientWebServiceHeadersTest()
    {
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession",
                                       [] { return std::make_unique<ServerSessionStandIn>(); });
        headers =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientWebServiceHeaders", [this] {
                return std::make_unique<ClientWebServiceHeaders>(session);
            });
        system.RunUntilIdle();
    }

    void SetTokens(const std::string& idToken, const std::string& accessToken)
    {
        ActorsTest::RunInActor<ServerSessionStandIn>(
            system, session, [&](ServerSessionStandIn& standIn) {
                standIn.SetFilespaceTokens(
                    UserTokens{SecureString(idToken), SecureString(accessToken)});
            });
    }

    SecureString Token()
    {
        return ActorsTest::Call(system, headers, &WebServiceHeaders::GetAuthorizationToken);
    }

    TestActorSystem system;
    ActorRef session;
    ActorRef headers;
};

// Each call asks the session again: the current access token every time, a renewed one from the
// next call on, an empty one unchanged; never a certificate.
TEST_F(ClientWebServiceHeadersTest, EachCallReturnsTheSessionsCurrentAccessToken)
{
    SetTokens("", "access-1");
    EXPECT_EQ(Token(), "access-1");
    EXPECT_EQ(Token(), "access-1");
    SetTokens("", "access-2");
    EXPECT_EQ(Token(), "access-2");
    SetTokens("id", "");
    EXPECT_EQ(Token(), "");
    EXPECT_EQ(ActorsTest::Call(system, headers, &WebServiceHeaders::GetCertificate), std::nullopt);
}

// The session's failure reaches the caller as it is; an interface the actor does not serve is
// refused.
TEST_F(ClientWebServiceHeadersTest, FailuresReachTheCaller)
{
    auto beforeLogin = ActorsTest::SendCall(0, headers, &WebServiceHeaders::GetAuthorizationToken);
    system.RunUntilIdle();
    EXPECT_EQ(ServiceTest::FailureOf<InvalidSessionException>(beforeLogin), "No active session");

    auto foreign =
        ActorsTest::SendCall(0, headers, &SessionFilespaceTokenAccessor::GetFilespaceTokens);
    system.RunUntilIdle();
    EXPECT_EQ(ServiceTest::FailureOf<NotImplementedException>(foreign),
              "This operation is not implemented.");

    system.StopActor(session, 30);
    EXPECT_THROW(Token(), ActorStoppedException);
}

} // namespace
} // namespace ClientWebServiceHeadersTestLocal
