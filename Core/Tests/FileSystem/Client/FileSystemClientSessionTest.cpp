// The filespace client's hub session and logins: over a recording hub session where the choice
// of login is what is tested, over the stand-in hub's "SessionService" and "AuthService" where
// the hub's answers are. The user session and the file-locking client are made on a metadata
// environment over the stand-in hub, with a scripted "PrincipalManagerService" beside it.

#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/LocalActorRef.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSession/UserSessionActor.h"
#include "FileSystem/Auth/V6/AuthInitializer.h"
#include "FileSystem/Auth/V6/CurrentUserManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxy.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Crypto/ThrowAwayRsaPairs.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ScriptedService.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Compared for equality with the client's message in two places: for an UnauthorizedException
// passed through LoginGuarded, and for a refusal by the test hub. The wording is therefore part of
// the contract, and changing a single character in the client breaks both tests.
constexpr const char* WrongCredentialsText =
    "Hmm, that didn't work. Please check your username / password.";
// Serves two purposes: it is alice's password on the test hub, and it is the string searched for
// in log records and exception texts. Keep it unusual, because a word that occurs in ordinary log
// output would make those searches match by accident.
constexpr const char* Password = "pa55-w0rd-never-logged";

// The stand-in session with the two logins it refuses made recordable: each is written to
// `calls` and answers `reply`, or throws `failure` when set.
class RecordingSession : public ServerSessionStandIn
{
public:
    // The call is noted before `failure` is looked at, so a refused login still shows up in
    // `calls`. The entry holds the user name and not the secret, for example "PasswordLogin
    // alice".
    std::string PasswordLogin(const Auth::UserCredentials& credentials) override
    {
        calls.push_back("PasswordLogin " + credentials.key.name);
        if (failure)
        {
            std::rethrow_exception(failure);
        }
        return reply;
    }
    // Returns nothing, so `reply` plays no part here and a login by this road reports no mode
    // through this method.
    void WebServiceLogin(const Auth::CryptoCredentials&) override
    {
        calls.push_back("WebServiceLogin");
        if (failure)
        {
            std::rethrow_exception(failure);
        }
    }

    std::string reply = "SCRAM";
    // Null means that both logins succeed. Any exception set here is rethrown unchanged, including
    // the arguments it carries, which lets a test check what the client strips from it.
    std::exception_ptr failure;
};

// Stands for the server discoverer as far as the hub session sees it.
class DiscovererStandIn : public CallableActor<HeartbeatObserver>
{
public:
    // Does nothing: the tests look at whether the session is told to register and deregister this
    // observer, not at the heartbeat itself.
    void OnHeartbeatChanged(bool) override {}
};

// The client with the hub session replaced by a recording one when `recording` is set.
class SessionClient : public FileSystemClient
{
public:
    using FileSystemClient::FileSystemClient;

    // The discoverer is noted before the branch, so `givenDiscoverer` is filled for the real hub
    // session as well as for the recording one.
    std::unique_ptr<Actor> MakeServerSession(const ActorRef& discoverer) override
    {
        givenDiscoverer = discoverer;
        if (!recording)
        {
            return FileSystemClient::MakeServerSession(discoverer);
        }
        // `reply` and `failure` are copied into the session at this moment. A test has to set them
        // on the client before SetupServerSession; a later change would not reach the session
        // already made.
        auto session = std::make_unique<RecordingSession>();
        session->reply = reply;
        session->failure = failure;
        // Taken while the session is still owned here, since ownership leaves with the return. The
        // raw pointer can be used only as long as the session actor lives.
        made = session.get();
        return session;
    }

    bool recording = true;
    std::string reply = "SCRAM";
    std::exception_ptr failure;
    // Stays null until a recording session has been made, and also when `recording` is false.
    // WithoutHubSessionNothingIsCalled uses this to show that no session was created behind its
    // back.
    RecordingSession* made = nullptr;
    ActorRef givenDiscoverer;
};

// One client on an actor system of two threads; the stand-in hub, when asked for, serves the
// filespace in the same system over the direct road.
struct SessionWorld
{
    // Builds the hub before the client, because the client's addresses lead to services the hub
    // registers in the same actor system. Without a hub the client gets a recording session, so
    // the two flags together choose between the real answers and the mere choice of login.
    explicit SessionWorld(bool withHub = false, bool openSession = false)
        : system(std::make_unique<ClientDispatcher>(2))
    {
        if (withHub)
        {
            TestHubOptions options;
            options.openSession = openSession;
            // The token key goes into the scratch folder, so it disappears together with the rest
            // of the world's files.
            options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
            options.users = {{"alice", Password, false}, {"guest", "", true}};
            hub = std::make_unique<TestHub>(options, system);
            hub->AttachDirect(system, true);
        }
        // The filespace id is read from default TestHubOptions, the same value the hub above was
        // left with. Both sides must agree on it, since the id is part of each service address the
        // client builds.
        FileSystemClientParams params;
        params.actorSystem = &system;
        params.filespaceId = boost::uuids::string_generator()(TestHubOptions().filespaceId);
        params.remoteAddressing = 0;
        // Each status is stored as the stage number, a space and the text, for example "1 Stopping
        // the heartbeat...". The lock is needed because the callback may run on another thread
        // than the one that reads `statuses`. The lambda holds `this`, so the client must go
        // before these members do.
        params.statusCallback = [this](FileSystemClientBase::Stage stage, const std::string& text) {
            const std::lock_guard lock(mutex);
            statuses.push_back(std::to_string(static_cast<int>(stage)) + " " + text);
        };
        // A folder inside the scratch folder: a recycled state is archived beside its folder, and
        // beside the scratch folder it would outlive the test.
        std::filesystem::create_directories(scratch.Path() / "state");
        const Poco::Path state = Poco::Path::forDirectory((scratch.Path() / "state").string());
        // `state` is captured by value, as the factory is kept in the client's parameters and is
        // called after this constructor's locals are gone.
        params.startupGuardFactory = [state](const PathPair&, const TelemetryProperties&) {
            return CreateFilespaceStartupGuard(state, {});
        };
        client = std::make_unique<SessionClient>(std::move(params));
        // Set after construction but before SetupServerSession, which is when MakeServerSession
        // reads it.
        client->recording = !withHub;
    }

    // The order matters. The client holds a pointer to the actor system and talks to the hub, so
    // it goes first; the hub was built on the same system and goes next; the system stops last,
    // when nobody is left to use it. Leaving this to member destruction would skip the explicit
    // Stop.
    ~SessionWorld()
    {
        client.reset();
        hub.reset();
        system.Stop(30);
    }

    // The recording session's calls, once every call sent before has been served.
    std::vector<std::string> Calls()
    {
        // An actor handles its messages one after another, so the answer to this harmless call
        // shows that the calls sent before it are finished. Reading `calls` without waiting could
        // race with the session's thread. Needs a recording session: `made` is dereferenced
        // without a check.
        ExternalQuery<>::AwaitCall(0, system.GetActor("ServerSession"),
                                   &ServerSession::GetSessionToken);
        return client->made->calls;
    }

    // Returns a copy made under the lock, so the caller can compare it at leisure while further
    // statuses arrive.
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

// Makes credentials for alice in which each argument controls one ingredient of a login: provider
// plus the two tokens for single sign-on, the workspace token for the web service, the password
// for the password login. An empty argument leaves that ingredient out. The token pair is ordered
// id first, access second.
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

// Plain, case-sensitive substring search that stops at the first hit. The tests use it to show the
// absence of a secret, so the capture must have been started before the code under test runs.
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

// The host of an actor of this process.
ActorHostBase& HostOf(const ActorRef& actor)
{
    // Casting to a reference makes a wrong assumption loud: for an actor that is not local it
    // throws std::bad_cast instead of returning null. The reference itself must not be empty, as
    // it is dereferenced first.
    return *dynamic_cast<LocalActorRef&>(*actor).GetHost();
}

// A user session that writes each login and stored-login upgrade to `calls`; the login throws
// WrongCredentialsException when `refuse` is set.
class UpgradeRecordingSession
    : public CallableActor<Auth::UserSession, Auth::V6::CurrentUserManager>
{
public:
    // The list is shared with the test, which can therefore read it without reaching into the
    // actor and even after the actor has been stopped.
    UpgradeRecordingSession(std::shared_ptr<std::vector<std::string>> calls, bool refuse)
        : calls(std::move(calls))
        , refuse(refuse)
    {}

    std::shared_ptr<UserCryptoConfig> Login(const Auth::UserCredentials& credentials) override
    {
        // Noted before the refusal, which is why the refused case still expects "Login alice".
        calls->push_back("Login " + credentials.key.name);
        if (refuse)
        {
            THROW_EXCEPTION(WrongCredentialsException());
        }
        // No crypto configuration is handed back; the client's UserSessionLogin gets by without
        // one in these tests.
        return nullptr;
    }
    void Logout() override {}
    ShareAccessList GetUserShares() const override { return {}; }
    void CheckAdminPrivileges(const Auth::UserCredentials&) const override {}
    bool IsAdmin() const override { return false; }

    void RenameCurrentUser(const std::string&) override {}
    void SetCurrentUserLoginInfo(const Auth::V6::PrincipalLoginInfo&) override {}
    Auth::V6::PrincipalLoginInfo GetCurrentUserLoginInfo() override { return {}; }
    bool IsPasswordChangeRequired() override { return false; }
    void ChangePassword(const SecureString&, const SecureString&) override {}
    // May append although the method is const: constness covers the shared pointer and not the
    // vector it points to.
    void UpdateScramRecord(const Auth::UserCredentials& credentials) const override
    {
        calls->push_back("UpdateScramRecord " + credentials.key.name);
    }

private:
    std::shared_ptr<std::vector<std::string>> calls;
    const bool refuse;
};

using Access = FileSystemClientTestAccess;

// A metadata environment over the stand-in hub for a filespace of the given version, its hub
// session answering the password login with the given login mode. The hub's principal service
// is replaced by a scripted one: it answers every request with success and nothing in it, and keeps
// the requests.
class UserSessionEnvironment : public FileSystemClientTesting::FileSystemClientHubFixture
{
protected:
    // Prepares everything CreateUserSessionActor and CreateFileLockingClient depend on, in a fixed
    // order: client, scripted principal service, metadata environment, version, hub session,
    // login. The login comes last and before any user session is made, because the mode it returns
    // decides how that session stores principals.
    void SetUpEnvironment(FilespaceVersion version, const std::string& loginMode)
    {
        // `recording` keeps its default of true, so the password login is answered by the
        // recording session with `loginMode` and does not reach the hub's own login service.
        auto recording = std::make_unique<SessionClient>(Params());
        recording->reply = loginMode;
        client = std::move(recording);
        const ActorRef sessions =
            system.CreateActorOf(system.GetDefaultDispatcher(), "AcceptingSessionManager", [] {
                return std::make_unique<ServiceTest::AcceptingSessionManager>();
            });
        // The scripted service takes the place of the hub's own, which would answer for real.
        system.StopActor(system.GetActor(hub->ActorName("PrincipalManagerService")), 30);
        // Registered under the very name the hub's service had, so the client's proxy finds it at
        // the usual address. The name has to be free first, hence the stop just before.
        system.CreateActorOf(system.GetDefaultDispatcher(),
                             hub->ActorName("PrincipalManagerService"), [this, sessions] {
                                 return std::make_unique<ServiceTest::ScriptedService>(
                                     principalScript, sessions);
                             });
        CreateMetadataEnvironment();
        Client().RegisterRequestBuilders();
        // Written straight into the client's properties, in place of a full set-up that would read
        // it from the settings. It must be there before an actor is chosen by version.
        Access::Properties(Client()).version = version;
        Client().SetupServerSession();
        Client().Login(Credentials("", "", "", "", Password));
        // Confirms that the recorded reply has arrived as the mode; without it a later assertion
        // about SCRAM records would say nothing about the mode under test.
        ASSERT_EQ(Client().GetLoginMode(), loginMode);
    }

    // Unwraps the requests from their envelopes and keeps the order of arrival, so front() is the
    // first request the service saw.
    std::vector<PrincipalManagerRequestMsg> PrincipalRequests() const
    {
        std::vector<PrincipalManagerRequestMsg> requests;
        for (const ServiceTest::ReceivedRequest& received : principalScript->Received())
        {
            requests.push_back(received.envelope.GetExtension(principal_manager_request));
        }
        return requests;
    }

    // Declared in the fixture so that it outlives the user session it is handed to. The private
    // key comes from a pool of throw-away pairs.
    const std::shared_ptr<ServerCryptoConfig> serverCrypto =
        std::make_shared<ServerCryptoConfig>(std::shared_ptr<const RSACryptoBase>(
            RSACryptoHelper::Create(ThrowAwayRsaPairs::TakePrivateKey(), FilespaceVersion::V6)));
    // Shared between the fixture and the service actor: the actor writes received requests into
    // it, the test reads them through PrincipalRequests.
    const std::shared_ptr<ServiceTest::ServiceScript> principalScript =
        std::make_shared<ServiceTest::ServiceScript>();
};

class FileSystemClientUserSessionTest : public UserSessionEnvironment,
                                        public testing::WithParamInterface<FilespaceVersion>
{};

class FileSystemClientFileLockingTest : public UserSessionEnvironment,
                                        public testing::WithParamInterface<FilespaceVersion>
{};

// One login mode as the hub would name it, and whether a principal created under that mode must
// carry a SCRAM record.
struct LoginModeCase
{
    const char* mode;
    bool scramRecords;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing case would be shown as the raw bytes of a pointer and a flag.
void PrintTo(const LoginModeCase& testCase, std::ostream* out)
{
    *out << testCase.mode;
}

class FileSystemClientLoginModeTest : public UserSessionEnvironment,
                                      public testing::WithParamInterface<LoginModeCase>
{};

} // namespace

TEST(FileSystemClientSession, ServiceAddressOnBothRoads)
{
    // No session is set up: the addresses are worked out from the parameters alone. On the direct
    // road the authority is the word "local" and the filespace id is the first path element.
    SessionWorld world;
    const std::string id = TestHubOptions().filespaceId;
    EXPECT_EQ(world.client->GetServiceAddress("SessionService"),
              "actor.direct://local/" + id + "/SessionService");

    FileSystemClientParams params;
    params.actorSystem = &world.system;
    params.filespaceId = boost::uuids::string_generator()(id);
    params.remoteAddressing = 1;
    params.transportScheme = "actor.tcp";
    // Returning no guard is enough here, as this client is asked for an address and never begins a
    // set-up.
    params.startupGuardFactory = [](const PathPair&, const TelemetryProperties&) {
        return std::unique_ptr<FilespaceStartupGuard>();
    };
    const FileSystemClient remote(std::move(params));
    // On the remote road the id appears twice, once as the host and once as the first path
    // element, after the scheme taken from `transportScheme`.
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
    // The rows fix the order of choice: single sign-on, then the workspace token, then the
    // password. The provider "sso" is matched exactly, and once it matches there is no falling
    // back: with one of its two tokens missing nothing is called, even though a password is at
    // hand. "SSO" counts as some other provider, so its tokens are ignored and the password is
    // used.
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
        // A new world for each row, because the recorded calls accumulate in the session and would
        // otherwise carry over.
        SessionWorld world;
        world.client->SetupServerSession();
        // Credentials with nothing usable are passed over in silence; the absence of a login shows
        // in the empty call list and not in an exception.
        EXPECT_NO_THROW(world.client->Login(testCase.credentials));
        EXPECT_EQ(world.Calls(), testCase.calls);
    }
}

TEST(FileSystemClientSession, WithoutHubSessionNothingIsCalled)
{
    // SetupServerSession is deliberately left out, so each of these calls meets a client without a
    // session and must return quietly. The empty status list shows that StopHeartbeat does not
    // announce a stop when there is no heartbeat to stop.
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
    // Both calls must be refused before they create anything. The lookups by name below check that
    // no half-made actor is left registered, including the proxy that goes with the user session.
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
    // Runs one step under LoginGuarded and hands back what came out, or null when nothing was
    // thrown. Going through exception_ptr keeps the dynamic type, so the caller can rethrow and
    // catch it by class.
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

    // An outage must keep its type, so that a caller can tell an unreachable hub from a wrong
    // password.
    EXPECT_THROW(
        std::rethrow_exception(failureOf([] { THROW_EXCEPTION(TimeoutException("hub is late")); })),
        TimeoutException);
    EXPECT_THROW(std::rethrow_exception(
                     failureOf([] { THROW_EXCEPTION(TransportException("hub is gone")); })),
                 TransportException);
    // An empty function is a mistake of the caller and surfaces as std::bad_function_call,
    // although the plain std::runtime_error further down is turned into WrongCredentialsException.
    EXPECT_THROW(world.client->LoginGuarded({}), std::bad_function_call);
    EXPECT_FALSE(failureOf([] {}));

    struct Case
    {
        const char* name;
        std::function<void()> step;
        std::string message;
    };
    // A refusal loses its own text: "Unauthorized!" becomes the fixed sentence. Other errors keep
    // their message but not the extra arguments, so "Login refused" thrown together with the
    // password arrives as "Login refused" alone.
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
            // GetWhat gives the bare message, while what() may be put together with further
            // details. Both are checked, as the password could slip through the second while the
            // first looks right.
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
    // Started ahead of the world, so records written while the client is being built are searched
    // too.
    LogCapture capture;
    SessionWorld world;
    try
    {
        // Thrown and caught on the spot to obtain an exception_ptr whose wrapper carries the
        // password as an argument, the form in which a failing session could leak it. It has to be
        // stored before SetupServerSession, which copies it into the session.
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
    // The reply is taken over as it is. The empty string is included to show that no default mode
    // is put in its place.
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
    // Two modes work with SCRAM and two do not. "ROZO_UPGRADE" counts as SCRAM although its name
    // begins like "ROZO_ALWAYS", which does not.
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
        // Stays empty in the first round, so the comparison with `givenDiscoverer` then demands
        // that the client passed an empty reference as well.
        ActorRef discoverer;
        if (withDiscoverer)
        {
            // Has to exist before SetupServerSession, which finds it under this fixed name.
            discoverer = world.system.CreateActorOf(
                world.system.GetDefaultDispatcher(), FileSystemClient::ServerInfoDiscovererName,
                [] { return std::make_unique<DiscovererStandIn>(); });
        }
        world.client->SetupServerSession();
        EXPECT_EQ(world.client->givenDiscoverer, discoverer);
        EXPECT_TRUE(world.system.GetActor("SessionProxy"));
        EXPECT_TRUE(world.system.GetActor("AuthProxy"));

        world.client->StopHeartbeat();
        // Registration happens during the set-up, the other two calls during StopHeartbeat. The
        // observer must be taken off before the heartbeat stops; without a discoverer neither
        // registration call is made.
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
    // Here the real hub session is in use, so the refusal comes from the test hub's login service
    // and passes through the same conversion as in the recorded tests.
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
    // A refused login must leave no session behind on the hub's side.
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
        // Replaces the name alice that Credentials puts in, so the second row logs in as guest.
        // Its password "any" differs from the empty one the hub was given, and the login still
        // succeeds with the mode "DEFAULT".
        credentials.key.name = testCase.user;
        world.client->Login(credentials);
        EXPECT_EQ(world.client->GetLoginMode(), testCase.mode);
        EXPECT_EQ(world.hub->Sessions().Count(), testCase.sessions);
    }
}

TEST(FileSystemClientSession, KeyRangeLockingProxyReachesTheHubService)
{
    // `openSession` is set and no Login is made, yet the call through the proxy below is answered.
    SessionWorld world(true, true);
    world.client->SetupServerSession();
    world.client->CreateKeyRangeLockingProxy();
    const ActorRef proxy = world.system.GetActor("KeyRangeLockingProxy");
    ASSERT_TRUE(proxy);
    // An empty list is the expected answer, since nothing has been locked; what counts is that the
    // call returns one, having gone through the proxy to the hub.
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, proxy,
                                           &KeyRangeLocking::KeyRangeLockingBase::ListLockedRanges)
                    .empty());
    // The session waits for its heartbeat observers when it stops: the proxy goes first, as the
    // filespace's stop takes it down before the metadata environment.
    world.system.StopActor(proxy, 30);
}

TEST_P(FileSystemClientUserSessionTest, VersionChoosesTheSessionAndTheStopClearsIt)
{
    // The mode is kept at "SCRAM" throughout, so the version is the one thing that differs between
    // the runs.
    SetUpEnvironment(GetParam(), "SCRAM");
    Client().CreateUserSessionActor(serverCrypto);
    const ActorRef session = system.GetActor("UserSessionActor");
    const ActorRef proxy = system.GetActor("PrincipalManagerProxy");
    ASSERT_TRUE(session);
    EXPECT_EQ(Access::UserSession(Client()), session);
    if (GetParam() < FilespaceVersion::V7)
    {
        // Being able to fetch the actor as this class is the type check. Below version 7 the
        // session works through a proxy to the principal service; from 7 on there is another
        // session class and no such proxy.
        EXPECT_NO_THROW(ActorsTest::ActorOf<Auth::V6::UserSessionActor>(HostOf(session)));
        ASSERT_TRUE(proxy);
        EXPECT_NO_THROW(ActorsTest::ActorOf<Auth::V6::PrincipalManagerProxy>(HostOf(proxy)));
    }
    else
    {
        EXPECT_NO_THROW(ActorsTest::ActorOf<Auth::UserSessionActor>(HostOf(session)));
        EXPECT_FALSE(proxy);
    }

    // Has to do three things: clear the client's own reference, stop both actors, and free their
    // names so that a later session can be created under them.
    Client().StopUserSession();
    EXPECT_FALSE(Access::UserSession(Client()));
    // For version 10 `proxy` is empty, hence the test for null before anything is asked of it.
    for (const ActorRef& stopped : {session, proxy})
    {
        if (stopped)
        {
            EXPECT_EQ(stopped->GetState(), ActorState::Stopped) << stopped->GetName();
            EXPECT_FALSE(system.GetActor(stopped->GetName())) << stopped->GetName();
        }
    }
    // A second stop finds nothing left to stop.
    EXPECT_NO_THROW(Client().StopUserSession());
}

// One version from each side of the boundary at 7.
INSTANTIATE_TEST_SUITE_P(Versions, FileSystemClientUserSessionTest,
                         testing::Values(FilespaceVersion::V6, FilespaceVersion(10)));

TEST_P(FileSystemClientLoginModeTest, TheModeDecidesWhetherTheSessionStoresScramRecords)
{
    // Version 6 is used for all modes because its session talks to the principal service, where
    // the scripted service can keep the requests for inspection.
    SetUpEnvironment(FilespaceVersion::V6, GetParam().mode);
    Client().CreateUserSessionActor(serverCrypto);
    // Waits until the root user has been initialised, so the requests read afterwards include the
    // creation.
    ExternalQuery<>::AwaitCall(0, Access::UserSession(Client()),
                               &Auth::V6::AuthInitializer::InitRootUser,
                               SecureString("Pa55word-of-some-length!"));

    // The principals are read through the hub's service before the root user is written there.
    const std::vector<PrincipalManagerRequestMsg> requests = PrincipalRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().type(), LIST_PRINCIPALS);
    // Looks for the first creation wherever it stands, as other requests may come between the
    // listing and it. The assertion that follows guards the dereference.
    const auto created = std::find_if(requests.begin(), requests.end(),
                                      [](const PrincipalManagerRequestMsg& request) {
                                          return request.type() == CREATE_PRINCIPAL;
                                      });
    ASSERT_NE(created, requests.end());
    EXPECT_EQ(created->principal().has_scram_record(), GetParam().scramRecords);
    Client().StopUserSession();
}

INSTANTIATE_TEST_SUITE_P(Modes, FileSystemClientLoginModeTest,
                         testing::Values(LoginModeCase{"DEFAULT", false},
                                         LoginModeCase{"ROZO_ALWAYS", false},
                                         LoginModeCase{"SCRAM", true},
                                         LoginModeCase{"ROZO_UPGRADE", true}),
                         [](const testing::TestParamInfo<LoginModeCase>& info) {
                             // Parameterised test names should hold only letters and digits, so
                             // the underscore is dropped: "ROZO_UPGRADE" becomes "ROZOUPGRADE".
                             // The names must still differ from one another afterwards.
                             std::string name = info.param.mode;
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

TEST(FileSystemClientSession, OnlyTheUpgradeModeRewritesTheStoredLoginAfterTheLogin)
{
    struct Case
    {
        const char* mode;
        bool refused;
        std::vector<std::string> calls;
    };
    // The stored login is rewritten under one condition: the mode is "ROZO_UPGRADE" and the user
    // session accepted the login. The refused row shows that unproven credentials are not written,
    // the "SCRAM" row that an already suitable mode needs no rewrite.
    const std::vector<Case> cases = {
        {"ROZO_UPGRADE", false, {"Login alice", "UpdateScramRecord alice"}},
        {"ROZO_UPGRADE", true, {"Login alice"}},
        {"SCRAM", false, {"Login alice"}},
        {"DEFAULT", false, {"Login alice"}},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(std::string(testCase.mode) + (testCase.refused ? ", refused" : ""));
        SessionWorld world;
        world.client->reply = testCase.mode;
        world.client->SetupServerSession();
        // This hub login is what gives the client its mode; UserSessionLogin further down acts on
        // it.
        world.client->Login(Credentials("", "", "", "", Password));
        auto calls = std::make_shared<std::vector<std::string>>();
        // Puts the recording session straight into the client's slot, since CreateUserSessionActor
        // would demand a metadata environment. `testCase` may be captured by reference because the
        // world ends within the same round of the loop.
        Access::UserSession(*world.client) = world.system.CreateActorOf(
            world.system.GetDefaultDispatcher(), "UserSessionActor", [calls, &testCase] {
                return std::make_unique<UpgradeRecordingSession>(calls, testCase.refused);
            });
        const Auth::UserCredentials credentials = Credentials("", "", "", "", Password);
        if (testCase.refused)
        {
            EXPECT_THROW(world.client->UserSessionLogin(credentials), WrongCredentialsException);
        }
        else
        {
            EXPECT_NO_THROW(world.client->UserSessionLogin(credentials));
        }
        // Compared as soon as UserSessionLogin has returned, so the rewrite has to be finished by
        // then and not merely sent.
        EXPECT_EQ(*calls, testCase.calls);
        world.client->StopUserSession();
    }
}

TEST_P(FileSystemClientFileLockingTest, TheVersionThreeClientBelowVersionFour)
{
    SetUpEnvironment(FilespaceVersion::V6, "SCRAM");
    // The environment is built at version 6 and the version under test is written in afterwards.
    // That way an old version affects the choice of the locking client and nothing in the
    // preparation.
    Access::Properties(Client()).version = GetParam();
    Client().CreateFileLockingClient();
    const ActorRef locking = system.GetActor("FileLockingClient");
    ASSERT_TRUE(locking);
    if (GetParam() < FilespaceVersion::V4)
    {
        // Both classes are called FileLockingClient and both actors have the same name, so the
        // class fetched here is what tells them apart.
        EXPECT_NO_THROW(ActorsTest::ActorOf<V3::FileLockingClient>(HostOf(locking)));
        return;
    }
    EXPECT_NO_THROW(ActorsTest::ActorOf<FileLockingClient>(HostOf(locking)));
}

// Version 3 lies just below the boundary, version 4 exactly on it, and 10 well above it.
INSTANTIATE_TEST_SUITE_P(Versions, FileSystemClientFileLockingTest,
                         testing::Values(FilespaceVersion(3), FilespaceVersion::V4,
                                         FilespaceVersion(10)));
