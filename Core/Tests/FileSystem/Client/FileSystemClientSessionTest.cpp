// The filespace client's hub session and logins: over a recording hub session where the choice
// of login is what is tested, over the stand-in hub's "SessionService" and "AuthService" where
// the hub's answers are.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/KeyRangeLocking.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "Session/HeartbeatObserver.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* WrongCredentialsText =
    "Hmm, that didn't work. Please check your username / password.";
constexpr const char* Password = "pa55-w0rd-never-logged";

// The stand-in session with the two logins it refuses made recordable: each is written to
// `calls` and answers `reply`, or throws `failure` when set.
class RecordingSession : public ServerSessionStandIn
{
public:
    std::string PasswordLogin(const Auth::UserCredentials& credentials) override
    {
        calls.push_back("PasswordLogin " + credentials.key.name);
        if (failure)
        {
            std::rethrow_exception(failure);
        }
        return reply;
    }
    void WebServiceLogin(const Auth::CryptoCredentials&) override
    {
        calls.push_back("WebServiceLogin");
        if (failure)
        {
            std::rethrow_exception(failure);
        }
    }

    std::string reply = "SCRAM";
    std::exception_ptr failure;
};

// Stands for the server discoverer as far as the hub session sees it.
class DiscovererStandIn : public CallableActor<HeartbeatObserver>
{
public:
    void OnHeartbeatChanged(bool) override {}
};

// The client with the hub session replaced by a recording one when `recording` is set.
class SessionClient : public FileSystemClient
{
public:
    using FileSystemClient::FileSystemClient;

    std::unique_ptr<Actor> MakeServerSession(const ActorRef& discoverer) override
    {
        givenDiscoverer = discoverer;
        if (!recording)
        {
            return FileSystemClient::MakeServerSession(discoverer);
        }
        auto session = std::make_unique<RecordingSession>();
        session->reply = reply;
        session->failure = failure;
        made = session.get();
        return session;
    }

    bool recording = true;
    std::string reply = "SCRAM";
    std::exception_ptr failure;
    RecordingSession* made = nullptr;
    ActorRef givenDiscoverer;
};

// One client on an actor system of two threads; the stand-in hub, when asked for, serves the
// filespace in the same system over the direct road.
struct SessionWorld
{
    explicit SessionWorld(bool withHub = false, bool openSession = false)
        : system(std::make_unique<ClientDispatcher>(2))
    {
        if (withHub)
        {
            TestHubOptions options;
            options.openSession = openSession;
            options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
            options.users = {{"alice", Password, false}, {"guest", "", true}};
            hub = std::make_unique<TestHub>(options, system);
            hub->AttachDirect(system, true);
        }
        FileSystemClientParams params;
        params.actorSystem = &system;
        params.filespaceId = boost::uuids::string_generator()(TestHubOptions().filespaceId);
        params.remoteAddressing = 0;
        params.statusCallback = [this](FileSystemClientBase::Stage stage, const std::string& text) {
            const std::lock_guard lock(mutex);
            statuses.push_back(std::to_string(static_cast<int>(stage)) + " " + text);
        };
        const Poco::Path state = Poco::Path::forDirectory(scratch.Path().string());
        params.startupGuardFactory = [state](const PathPair&, const TelemetryProperties&) {
            return CreateFilespaceStartupGuard(state, {});
        };
        client = std::make_unique<SessionClient>(std::move(params));
        client->recording = !withHub;
    }

    ~SessionWorld()
    {
        client.reset();
        hub.reset();
        system.Stop(30);
    }

    // The recording session's calls, once every call sent before has been served.
    std::vector<std::string> Calls()
    {
        ExternalQuery<>::AwaitCall(0, system.GetActor("ServerSession"),
                                   &ServerSession::GetSessionToken);
        return client->made->calls;
    }

    std::vector<std::string> Statuses()
    {
        const std::lock_guard lock(mutex);
        return statuses;
    }

    ScratchFolder scratch;
    ActorSystem system;
    std::unique_ptr<TestHub> hub;
    std::unique_ptr<SessionClient> client;
    std::mutex mutex;
    std::vector<std::string> statuses;
};

Auth::UserCredentials Credentials(const std::string& provider, const std::string& idToken,
                                  const std::string& accessToken, const std::string& workspaceToken,
                                  const std::string& password)
{
    Auth::UserCredentials credentials;
    credentials.key.name = "alice";
    credentials.key.provider = provider;
    credentials.tokens = {SecureString(idToken), SecureString(accessToken)};
    credentials.crypto.token = SecureString(workspaceToken);
    credentials.secret = SecureString(password);
    return credentials;
}

bool AnyRecordHolds(const LogCapture& capture, const std::string& text)
{
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        if (record.text.find(text) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(FileSystemClientSession, ServiceAddressOnBothRoads)
{
    SessionWorld world;
    const std::string id = TestHubOptions().filespaceId;
    EXPECT_EQ(world.client->GetServiceAddress("SessionService"),
              "actor.direct://local/" + id + "/SessionService");

    FileSystemClientParams params;
    params.actorSystem = &world.system;
    params.filespaceId = boost::uuids::string_generator()(id);
    params.remoteAddressing = 1;
    params.transportScheme = "actor.tcp";
    params.startupGuardFactory = [](const PathPair&, const TelemetryProperties&) {
        return std::unique_ptr<FilespaceStartupGuard>();
    };
    const FileSystemClient remote(std::move(params));
    EXPECT_EQ(remote.GetServiceAddress("AuthService"),
              "actor.tcp://" + id + "/" + id + "/AuthService");
}

TEST(FileSystemClientSession, LoginTakesTheFirstKindTheCredentialsHold)
{
    struct Case
    {
        const char* name;
        Auth::UserCredentials credentials;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"single sign-on pair",
         Credentials("sso", "id", "access", "token", Password),
         {"SsoLogin"}},
        {"single sign-on without its second token",
         Credentials("sso", "id", "", "token", Password),
         {}},
        {"single sign-on without its first token",
         Credentials("sso", "", "access", "", Password),
         {}},
        {"method in capitals is no single sign-on",
         Credentials("SSO", "id", "access", "", Password),
         {"PasswordLogin alice"}},
        {"web-service credentials before the password",
         Credentials("", "", "", "token", Password),
         {"WebServiceLogin"}},
        {"password", Credentials("", "id", "access", "", Password), {"PasswordLogin alice"}},
        {"nothing to log in with", Credentials("sso-not", "", "", "", ""), {}},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        SessionWorld world;
        world.client->SetupServerSession();
        EXPECT_NO_THROW(world.client->Login(testCase.credentials));
        EXPECT_EQ(world.Calls(), testCase.calls);
    }
}

TEST(FileSystemClientSession, WithoutHubSessionNothingIsCalled)
{
    SessionWorld world;
    EXPECT_NO_THROW(world.client->Login(Credentials("", "", "", "", Password)));
    EXPECT_NO_THROW(world.client->StopHeartbeat());
    EXPECT_NO_THROW(world.client->UserSessionLogout());
    EXPECT_NO_THROW(world.client->StopUserSession());
    EXPECT_EQ(world.client->made, nullptr);
    EXPECT_TRUE(world.Statuses().empty());
}

TEST(FileSystemClientSession, UserSessionAndFileLockingNeedTheMetadataEnvironment)
{
    SessionWorld world;
    EXPECT_THROW(world.client->CreateUserSessionActor(nullptr), InvalidStateException);
    EXPECT_THROW(world.client->CreateFileLockingClient(), InvalidStateException);
    for (const char* name : {"UserSessionActor", "PrincipalManagerProxy", "FileLockingClient"})
    {
        EXPECT_FALSE(world.system.GetActor(name)) << name;
    }
}

TEST(FileSystemClientSession, LoginGuardedKeepsOutagesAndTurnsTheRestIntoWrongCredentials)
{
    SessionWorld world;
    const auto failureOf = [&](const std::function<void()>& step) -> std::exception_ptr {
        try
        {
            world.client->LoginGuarded(step);
        }
        catch (...)
        {
            return std::current_exception();
        }
        return nullptr;
    };

    EXPECT_THROW(
        std::rethrow_exception(failureOf([] { THROW_EXCEPTION(TimeoutException("hub is late")); })),
        TimeoutException);
    EXPECT_THROW(std::rethrow_exception(
                     failureOf([] { THROW_EXCEPTION(TransportException("hub is gone")); })),
                 TransportException);
    EXPECT_THROW(world.client->LoginGuarded({}), std::bad_function_call);
    EXPECT_FALSE(failureOf([] {}));

    struct Case
    {
        const char* name;
        std::function<void()> step;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"refusal", [] { THROW_EXCEPTION(UnauthorizedException("Unauthorized!")); },
         WrongCredentialsText},
        {"wrapped error, its arguments left behind",
         [] { THROW_EXCEPTION(InvalidStateException("Login refused"), Password); },
         "Login refused"},
        {"plain error", [] { throw std::runtime_error("plain failure"); }, "plain failure"},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        try
        {
            std::rethrow_exception(failureOf(testCase.step));
        }
        catch (const WrongCredentialsException& error)
        {
            EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(), testCase.message);
            EXPECT_EQ(std::string(error.what()).find(Password), std::string::npos);
        }
        catch (...)
        {
            ADD_FAILURE() << "not WrongCredentialsException";
        }
    }
}

TEST(FileSystemClientSession, FailedLoginInTheSessionCarriesOnlyTheMessage)
{
    LogCapture capture;
    SessionWorld world;
    try
    {
        THROW_EXCEPTION(InvalidArgumentException("No such user"), "password:", Password);
    }
    catch (...)
    {
        world.client->failure = std::current_exception();
    }
    world.client->SetupServerSession();
    try
    {
        world.client->Login(Credentials("", "", "", "", Password));
        ADD_FAILURE() << "the login succeeded";
    }
    catch (const WrongCredentialsException& error)
    {
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  std::string("No such user"));
        EXPECT_EQ(std::string(error.what()).find(Password), std::string::npos);
    }
    EXPECT_FALSE(AnyRecordHolds(capture, Password));
}

TEST(FileSystemClientSession, PasswordLoginReplyBecomesTheLoginMode)
{
    for (const std::string reply : {"ROZO_UPGRADE", ""})
    {
        SessionWorld world;
        world.client->reply = reply;
        world.client->SetupServerSession();
        world.client->Login(Credentials("", "", "", "", Password));
        EXPECT_EQ(world.client->GetLoginMode(), reply);
    }

    struct Case
    {
        const char* mode;
        bool scram;
    };
    for (const Case& testCase : {Case{"DEFAULT", false}, Case{"ROZO_ALWAYS", false},
                                 Case{"SCRAM", true}, Case{"ROZO_UPGRADE", true}})
    {
        EXPECT_EQ(FileSystemClient::IsScramLoginMode(testCase.mode), testCase.scram)
            << testCase.mode;
    }
}

TEST(FileSystemClientSession, DiscovererFollowsTheHeartbeatOnlyWhenItExists)
{
    for (const bool withDiscoverer : {false, true})
    {
        SCOPED_TRACE(withDiscoverer ? "with a discoverer" : "without a discoverer");
        SessionWorld world;
        ActorRef discoverer;
        if (withDiscoverer)
        {
            discoverer = world.system.CreateActorOf(
                world.system.GetDefaultDispatcher(), FileSystemClient::ServerInfoDiscovererName,
                [] { return std::make_unique<DiscovererStandIn>(); });
        }
        world.client->SetupServerSession();
        EXPECT_EQ(world.client->givenDiscoverer, discoverer);
        EXPECT_TRUE(world.system.GetActor("SessionProxy"));
        EXPECT_TRUE(world.system.GetActor("AuthProxy"));

        world.client->StopHeartbeat();
        const std::vector<std::string> expected =
            withDiscoverer
                ? std::vector<std::string>{"RegisterHeartbeatObserver",
                                           "DeregisterHeartbeatObserver", "StopHeartbeat"}
                : std::vector<std::string>{"StopHeartbeat"};
        EXPECT_EQ(world.Calls(), expected);
        EXPECT_EQ(world.Statuses(), std::vector<std::string>{"1 Stopping the heartbeat..."});
    }
}

TEST(FileSystemClientSession, HubRefusalShowsTheFixedTextAndNoSecret)
{
    LogCapture capture;
    SessionWorld world(true);
    world.client->SetupServerSession();
    Auth::UserCredentials credentials = Credentials("", "", "", "", "not-the-password-xyz");
    try
    {
        world.client->Login(credentials);
        ADD_FAILURE() << "the login succeeded";
    }
    catch (const WrongCredentialsException& error)
    {
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  std::string(WrongCredentialsText));
    }
    EXPECT_FALSE(AnyRecordHolds(capture, "not-the-password-xyz"));
    EXPECT_EQ(world.hub->Sessions().Count(), 0u);
}

TEST(FileSystemClientSession, HubLoginOpensASessionAndTellsItsMode)
{
    struct Case
    {
        const char* user;
        const char* password;
        const char* mode;
        std::size_t sessions;
    };
    // The hub opens no session for a login without proof.
    for (const Case& testCase :
         {Case{"alice", Password, "SCRAM", 1}, Case{"guest", "any", "DEFAULT", 0}})
    {
        SCOPED_TRACE(testCase.user);
        SessionWorld world(true);
        world.client->SetupServerSession();
        Auth::UserCredentials credentials = Credentials("", "", "", "", testCase.password);
        credentials.key.name = testCase.user;
        world.client->Login(credentials);
        EXPECT_EQ(world.client->GetLoginMode(), testCase.mode);
        EXPECT_EQ(world.hub->Sessions().Count(), testCase.sessions);
    }
}

TEST(FileSystemClientSession, KeyRangeLockingProxyReachesTheHubService)
{
    SessionWorld world(true, true);
    world.client->SetupServerSession();
    world.client->CreateKeyRangeLockingProxy();
    const ActorRef proxy = world.system.GetActor("KeyRangeLockingProxy");
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, proxy,
                                           &KeyRangeLocking::KeyRangeLockingBase::ListLockedRanges)
                    .empty());
    // The session waits for its heartbeat observers when it stops: the proxy goes first, as the
    // filespace's stop takes it down before the metadata environment.
    world.system.StopActor(proxy, 30);
}
