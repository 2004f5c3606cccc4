// The proof of administrator rights: its two alternatives, the token read from a request, the
// checks sent to a recording user session on a threaded actor system (and, for the token road,
// to the real version-7 session against the web-service stand-in), and the telemetry record.

#include "FileSystem/Auth/AuthorizationParams.h"

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Eventually.h"
#include "Common/ThrownMessage.h"
#include "Common/Time/Utils/LocalTime.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSessionWorld.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace AuthorizationParamsTestLocal {
namespace {

using UserSessionTest::Plain;
using UserSessionTest::Secure;

// What the recording session was asked, in order: "GetPrincipal" or "CheckAdminPrivileges"
// with the credentials it carried.
struct SessionCalls
{
    // The session runs on dispatcher threads while the test thread reads the record, so the
    // session's methods and Calls() take this lock. Tests read `checked` directly, but only after
    // CheckAuthorization has returned.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<Auth::UserCredentials> checked;
    // The answer to GetPrincipal. The telemetry test expects this name, "alice", as the first
    // field of its record.
    Auth::Principal principal{{"alice", "local", Auth::UserPrincipalType}, {}};
    // Makes CheckAdminPrivileges throw after it has recorded the call. Set it before the call
    // under test.
    bool refuse = false;

    // Returns a copy made under the lock, so the caller can compare it while the actor goes on.
    std::vector<std::string> Calls()
    {
        const std::lock_guard lock(mutex);
        return calls;
    }
};

// Stands in for the user session actor. The actor system owns it, so what it saw goes into a
// shared SessionCalls that the test also holds. Methods other than GetPrincipal and
// CheckAdminPrivileges leave no trace in the record.
class RecordingSession : public CallableActor<Auth::UserSession, Auth::SessionInfoProvider>
{
public:
    explicit RecordingSession(std::shared_ptr<SessionCalls> seen)
        : seen(std::move(seen))
    {}

    std::shared_ptr<UserCryptoConfig> Login(const Auth::UserCredentials&) override
    {
        // No test here should cause a login, so one fails loudly instead of returning a made-up
        // configuration.
        THROW_EXCEPTION(NotImplementedException());
    }
    void Logout() override {}
    ShareAccessList GetUserShares() const override { return {}; }
    void CheckAdminPrivileges(const Auth::UserCredentials& credentials) const override
    {
        // The call and its credentials are stored before the refusal is thrown, so a refused check
        // can still be examined.
        const std::lock_guard lock(seen->mutex);
        seen->calls.push_back("CheckAdminPrivileges");
        seen->checked.push_back(credentials);
        if (seen->refuse)
        {
            THROW_EXCEPTION(UnauthorizedException("Admin access required"));
        }
    }
    bool IsAdmin() const override { return false; }
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override { return nullptr; }
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override { return nullptr; }
    Auth::Principal GetPrincipal() const override
    {
        const std::lock_guard lock(seen->mutex);
        seen->calls.push_back("GetPrincipal");
        return seen->principal;
    }

private:
    std::shared_ptr<SessionCalls> seen;
};

class AuthorizationParamsTest : public testing::Test
{
protected:
    AuthorizationParamsTest()
    {
        // The factory reads `session` through `this`, so the actor writes to the same record that
        // the tests inspect.
        context.userSession =
            system.CreateActorOf(system.GetDefaultDispatcher(), "UserSessionActor",
                                 [this] { return std::make_unique<RecordingSession>(session); });
        context.telemetryClient =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryClient", [this] {
                // The client shares its record with the fixture, which lets tests see updates
                // without a reference to the actor's object.
                return std::make_unique<RecordingTelemetryClient>(telemetry);
            });
    }

    // Stops the actors while the members are still alive, since the factories hold `this`.
    ~AuthorizationParamsTest() override { system.Stop(30); }

    std::shared_ptr<SessionCalls> session = std::make_shared<SessionCalls>();
    std::shared_ptr<RecordingTelemetryClient::Recorded> telemetry =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    // Declared after the two records, so it is built after them and destroyed before them.
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    AuthorizationContext context;
};

// Asking for the wrong alternative throws an error that names the type asked for, instead of
// returning an empty secret.
TEST_F(AuthorizationParamsTest, EachAlternativeGivesOnlyItsOwnProof)
{
    const AuthorizationParams password = PasswordAuthorization{Secure("pw")};
    const AuthorizationParams token = WorkspaceTokenAuthorization{Secure("tok")};
    EXPECT_EQ(Plain(GetPassword(password)), "pw");
    EXPECT_EQ(Plain(GetWorkspaceAccessToken(token)), "tok");
    EXPECT_EQ(ThrownMessage<ObjectParseException>([&] { GetPassword(token); }),
              "Could not get AuthorizationParams as PasswordAuthorization");
    EXPECT_EQ(ThrownMessage<ObjectParseException>([&] { GetWorkspaceAccessToken(password); }),
              "Could not get AuthorizationParams as WorkspaceTokenAuthorization");
}

TEST_F(AuthorizationParamsTest, TheTokenComesFromTheRequestAndItsAbsenceIsRefusedByName)
{
    // The name is given with a capital W while the refusal below spells it with a small one, so
    // the lookup accepts both spellings. The unrelated parameter must not disturb it.
    const HttpParameters given = {{"other", "x"}, {"WorkspaceAccessToken", "secret-token"}};
    EXPECT_EQ(Plain(GetWorkspaceAccessToken(MakeWorkspaceTokenAuthorization(given))),
              "secret-token");
    // No parameters, an empty value and a token under another name all count as absent and give
    // the same text. The value found under the wrong name does not appear in it.
    for (const HttpParameters& parameters :
         {HttpParameters{}, HttpParameters{{"workspaceAccessToken", ""}},
          HttpParameters{{"token", "secret-token"}}})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { MakeWorkspaceTokenAuthorization(parameters); }),
                  "Empty required parameter 'workspaceAccessToken' is not allowed!");
    }
}

// The principal is not asked for on this road, so name, provider and the other secrets must stay
// empty in the credentials.
TEST_F(AuthorizationParamsTest, TheTokenRoadSendsTheTokenAlone)
{
    CheckAuthorization(context, WorkspaceTokenAuthorization{Secure("tok")});
    ASSERT_EQ(session->Calls(), (std::vector<std::string>{"CheckAdminPrivileges"}));
    const Auth::UserCredentials& sent = session->checked[0];
    EXPECT_EQ(Plain(sent.crypto.token), "tok");
    EXPECT_TRUE(sent.key.name.empty());
    EXPECT_TRUE(sent.key.provider.empty());
    EXPECT_TRUE(sent.secret.empty());
    EXPECT_TRUE(sent.filespaceKey.empty());
    EXPECT_TRUE(sent.crypto.privateKey.empty());
    EXPECT_TRUE(sent.crypto.secret.empty());
}

TEST_F(AuthorizationParamsTest, ThePasswordRoadSendsTheLoggedInPrincipalWithThePassword)
{
    // Group and "ldap" differ from the default principal, a user of "local", so credentials filled
    // with fixed values instead of the session's answer would fail here.
    session->principal.key = {"staff", "ldap", Auth::GroupPrincipalType};
    CheckAuthorization(context, PasswordAuthorization{Secure("pw")});
    // GetPrincipal has to come first, because its key becomes part of the credentials sent with
    // the check.
    ASSERT_EQ(session->Calls(), (std::vector<std::string>{"GetPrincipal", "CheckAdminPrivileges"}));
    const Auth::UserCredentials& sent = session->checked[0];
    EXPECT_EQ(sent.key.name, "staff");
    EXPECT_EQ(sent.key.provider, "ldap");
    EXPECT_EQ(sent.key.kind, Auth::GroupPrincipalType);
    EXPECT_EQ(Plain(sent.secret), "pw");
    EXPECT_TRUE(sent.crypto.token.empty());
}

// The exception is thrown inside the actor, yet must arrive at the caller with the same type and
// text.
TEST_F(AuthorizationParamsTest, TheSessionsRefusalReachesTheCallerUnchanged)
{
    session->refuse = true;
    EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                  [&] { CheckAuthorization(context, WorkspaceTokenAuthorization{Secure("t")}); }),
              "Admin access required");
}

TEST_F(AuthorizationParamsTest, AnEmptyProofIsRefusedBeforeAnythingIsSent)
{
    for (const AuthorizationParams& empty : {AuthorizationParams(PasswordAuthorization{}),
                                             AuthorizationParams(WorkspaceTokenAuthorization{})})
    {
        EXPECT_EQ(
            ThrownMessage<WrongCredentialsException>([&] { CheckAuthorization(context, empty); }),
            "Insufficient privileges!");
    }
    // Checked after both proofs: an empty password must not even lead to a GetPrincipal call.
    EXPECT_TRUE(session->Calls().empty());
}

TEST_F(AuthorizationParamsTest, WithoutAUserSessionEveryProofIsRefusedClearly)
{
    const AuthorizationContext noSession{ActorRef(), context.telemetryClient};
    // The last proof is empty, but gets the same refusal as the others and not "Insufficient
    // privileges!". The missing session is therefore noticed before the proof is looked at.
    for (const AuthorizationParams& proof :
         {AuthorizationParams(PasswordAuthorization{Secure("pw")}),
          AuthorizationParams(WorkspaceTokenAuthorization{Secure("tok")}),
          AuthorizationParams(WorkspaceTokenAuthorization{})})
    {
        EXPECT_EQ(
            ThrownMessage<UnauthorizedException>([&] { CheckAuthorization(noSession, proof); }),
            NoSessionRefusal);
    }
    EXPECT_TRUE(session->Calls().empty());
}

TEST_F(AuthorizationParamsTest, TheRecordHoldsTheUserTheUtcTimeAndTheEventsDataInOrder)
{
    // The clock is read on both sides of the call, because the second may change in between; the
    // record may then carry either time.
    const std::time_t before = std::time(nullptr);
    RecordOperationTelemetry(
        context, OperationEvent{"SetConfig", MakeTuple(std::string("Cache"), std::uint32_t{7})});
    const std::time_t after = std::time(nullptr);

    // The record is sent without waiting for the telemetry client, so the test has to poll until
    // it arrives.
    ASSERT_TRUE(Eventually([&] { return !telemetry->Updates().empty(); }));
    ASSERT_EQ(telemetry->Updates().size(), 1u);
    const V6::TelemetryRecords records = telemetry->Updates()[0];
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records.begin()->first, "SetConfig");
    const Tuple& record = records.begin()->second;
    // Two fields are put in front, user and time, followed by the two elements of the event's own
    // tuple: 2 + 2 = 4.
    ASSERT_EQ(record.Count(), 4u);
    EXPECT_EQ(record.Get(0).TextAsString(), "alice");
    const std::string time = record.Get(1).TextAsString();
    EXPECT_TRUE(time == FormatTime(before, TimeZoneMode::Utc) ||
                time == FormatTime(after, TimeZoneMode::Utc))
        << time;
    // The sample date serves only for its length: 20 characters, with whole seconds and a closing
    // Z.
    EXPECT_EQ(time.size(), std::string("2024-01-02T03:04:05Z").size());
    EXPECT_EQ(record.Get(2).TextAsString(), "Cache");
    EXPECT_EQ(record.Get(3).ScalarAsUint64(), 7u);
}

// The operation has already run: neither a stopped telemetry client nor a stopped session fails
// it, and the record goes without waiting for the telemetry client.
TEST_F(AuthorizationParamsTest, ARecordThatCannotBeSentNeverFailsTheOperation)
{
    const OperationEvent event{"SetConfig", MakeTuple(std::string("Cache"))};
    // The actors are stopped one after the other to cover two failures. Here the session still
    // answers and only the sending fails; after the second stop the user cannot be asked for
    // either.
    system.StopActor(context.telemetryClient, 30);
    EXPECT_NO_THROW(RecordOperationTelemetry(context, event));
    system.StopActor(context.userSession, 30);
    EXPECT_NO_THROW(RecordOperationTelemetry(context, event));
    EXPECT_TRUE(telemetry->Updates().empty());
}

TEST_F(AuthorizationParamsTest, NoEventSendsNothingAtAll)
{
    // Without an event the session is not asked for the user's name, so the record of calls stays
    // empty.
    RecordOperationTelemetry(context, std::nullopt);
    EXPECT_TRUE(session->Calls().empty());
    EXPECT_TRUE(telemetry->Updates().empty());
}

// A kind without a text of its own is shown as its number, as 7 is. A second argument to
// DescribePrincipal replaces the kind's text in the brackets, and the provider is left out of the
// description.
TEST(PrincipalTextsTest, KindTextsAndTheDescriptionOfAKey)
{
    EXPECT_EQ(PrincipalKindText(0), "user");
    EXPECT_EQ(PrincipalKindText(1), "group");
    EXPECT_EQ(PrincipalKindText(7), "7");
    EXPECT_EQ(DescribePrincipal({"staff", "ldap", Auth::GroupPrincipalType}), "staff [group]");
    EXPECT_EQ(DescribePrincipal({"bob", "", Auth::UserPrincipalType}, "member"), "bob [member]");
    EXPECT_EQ(ToString<std::string>(42), "42");
}

// The token road against the real session of version 7, which asks the web-service stand-in
// whose token it is. CheckAuthorization blocks its own thread; the test thread pumps the actors.
class AuthorizationWithSessionTest : public testing::Test
{
protected:
    AuthorizationWithSessionTest()
    {
        world.LoginIdService();
        world.StartSession();
    }

    void Check(const std::string& token)
    {
        // The telemetry client is left empty, as checking a proof does not need one.
        AuthorizationContext context{world.session, {}};
        // The launch policy matters: deferred work would not start until someone waited for it,
        // and then on the waiting thread, which is needed here to run the actors. Context and
        // token are captured by copy.
        std::future<void> done = std::async(std::launch::async, [context, token] {
            CheckAuthorization(context, WorkspaceTokenAuthorization{Secure(token)});
        });
        // An error thrown by CheckAuthorization is kept in the future and comes out of this call,
        // which is how the tests see a refusal.
        world.rig.Pump(done);
    }

    UserSessionTest::UserSessionWorld world;
};

TEST_F(AuthorizationWithSessionTest, AnAdministratorsTokenPassesAndOtherTokensAreRefused)
{
    const std::string member = world.service.Text("accessToken");
    EXPECT_EQ(ThrownMessage<UnauthorizedException>([&] { Check(member); }),
              "Admin access required");
    // The very token refused above passes after this refresh, so the decision rests on what the
    // session now knows about the user and not on the token's text.
    world.RefreshWithGroups({}, true);
    EXPECT_NO_THROW(Check(member));

    // A token the web service does not know is refused there, and its text stays out of the
    // error.
    try
    {
        Check("not-a-member-token");
        // Records a failure without throwing, so the handler below is not entered by it.
        ADD_FAILURE() << "an unknown token passed";
    }
    catch (const std::exception& error)
    {
        EXPECT_EQ(std::string(error.what()).find("not-a-member-token"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace AuthorizationParamsTestLocal
