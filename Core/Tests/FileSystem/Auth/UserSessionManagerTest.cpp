// The session manager of filespace version 7 and later, on an actor's fiber, over the real
// identity service (logged in on the service-account road against the web-service stand-in) and
// the client metadata store, with access entries written on the stand-in hub by a phantom client.

#include "FileSystem/Auth/UserSession/UserSessionManager.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/FreshProcess.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/UserSessionWorld.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace UserSessionManagerTestLocal {

using namespace Auth;
using UserSessionTest::Entries;
using UserSessionTest::UserSessionWorld;

const FileId Own(11, 2);
const FileId Team(12, 2);
const FileId Foreign(13, 2);

// The manager lives on the rig's actor, as it would inside its user session actor; its access
// manager reads the session's client store.
class UserSessionManagerTest : public testing::Test
{
protected:
    UserSessionManagerTest()
    {
        view = std::make_unique<AwaitingSnapshotTupleKeyStore>(world.store.actor);
        access = std::make_unique<AccessManager>(&noKeys, view.get());
        On([&] {
            manager = std::make_unique<UserSessionManager>(
                static_cast<Actor&>(*CurrentActor()), world.idService, access.get(),
                world.store.actor, world.store.actor, FilespaceVersion::V7);
            manager->SetAccessObserver(world.observer);
            manager->Start();
        });
    }

    ~UserSessionManagerTest() override
    {
        On([&] { manager->Logout(); });
        manager.reset();
    }

    // Runs the work on the manager's fiber and rethrows what it threw.
    void On(const std::function<void()>& work) { world.rig.Run(work); }

    std::shared_ptr<UserCryptoConfig> Login()
    {
        std::shared_ptr<UserCryptoConfig> crypto;
        On([&] { crypto = manager->Login(world.Credentials()); });
        return crypto;
    }

    std::shared_ptr<MetaStoreRemoteUpdate> UpdateOf(Tuple key)
    {
        auto update = std::make_shared<MetaStoreRemoteUpdate>();
        update->kind = 1;
        update->key = std::move(key);
        return update;
    }

    UserSessionWorld world;
    AccessTest::FakeCryptoProvider noKeys;
    std::unique_ptr<AwaitingSnapshotTupleKeyStore> view;
    std::unique_ptr<AccessManager> access;
    std::unique_ptr<UserSessionManager> manager;
};

TEST_F(UserSessionManagerTest, BeforeTheIdentityServiceLogsInNobodyIsLoggedInAndNothingFails)
{
    On([&] {
        EXPECT_EQ(ThrownMessage<LoggedOutUserException>([&] { manager->GetLoggedInUser(); }),
                  "There's no logged in user!");
        EXPECT_EQ(ThrownMessage<LoggedOutUserException>([&] { manager->GetPrincipal(); }),
                  "There's no logged in user!");
        EXPECT_EQ(ThrownMessage<LoggedOutUserException>([&] { manager->GetUserCryptoConfig(); }),
                  "There's no logged in user!");
        EXPECT_TRUE(manager->GetUserShares().empty());
        EXPECT_FALSE(manager->IsAdmin());
        // The identity service has no key material yet: its refusal passes unchanged and leaves
        // nobody logged in.
        EXPECT_THROW(manager->Login(world.Credentials()), WrongCredentialsException);
        EXPECT_THROW(manager->GetLoggedInUser(), LoggedOutUserException);
    });
}

TEST_F(UserSessionManagerTest, TheUserIsTheLoginEnvironmentsAndReachesItsOwnAndItsGroupsShares)
{
    world.LoginIdService();
    const LoginEnvironmentData environment = world.Environment();
    world.Grant(environment.principalId, Own);
    world.Grant(world.Group("team"), Team);
    world.Grant(AccessTest::MakeId(9), Foreign, AccessTest::TestKey(0));

    LogCapture capture;
    const std::shared_ptr<UserCryptoConfig> crypto = Login();
    EXPECT_EQ(crypto, world.rig.Call(world.idService, &IdService::GetConfigCrypto));
    On([&] {
        const Principal principal = manager->GetPrincipal();
        EXPECT_EQ(principal.key.name, environment.email);
        EXPECT_EQ(principal.key.provider, "");
        EXPECT_EQ(principal.key.kind, UserPrincipalType);
        EXPECT_EQ(principal.id, environment.principalId);
        EXPECT_EQ(manager->GetUserCryptoConfig(), crypto);
        EXPECT_EQ(manager->GetLoggedInUser()->cryptoConfig, crypto);
        EXPECT_EQ(Entries(manager->GetUserShares()), (std::vector<FileId>{Own, Team}));
    });
    const auto told = world.Told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(Entries(told[0]), (std::vector<FileId>{Own, Team}));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "User '" + environment.email +
                                                       "' logged in, filespace mode: full "
                                                       "encryption"));
}

TEST_F(UserSessionManagerTest, ASecondLoginIsRefusedAndTwoLogoutsLogOnce)
{
    world.LoginIdService();
    const std::string email = world.Environment().email;
    const std::shared_ptr<UserCryptoConfig> crypto = Login();
    On([&] {
        EXPECT_EQ(
            ThrownMessage<InvalidStateException>([&] { manager->Login(world.Credentials()); }),
            "Already logged in: " + email);
        EXPECT_EQ(manager->GetUserCryptoConfig(), crypto);
    });
    LogCapture capture;
    On([&] {
        manager->Logout();
        manager->Logout();
        EXPECT_THROW(manager->GetPrincipal(), LoggedOutUserException);
    });
    EXPECT_EQ(capture.Count(LogLevel::Notice, email + " logged out."), 1u);
    // The identity service's map is unchanged by a logout of this session.
    On([&] { EXPECT_TRUE(manager->GetUserShares().empty()); });
}

TEST_F(UserSessionManagerTest, AdminPrivilegesFollowTheIdentityServicesFlagForTheMembersToken)
{
    world.LoginIdService();
    On([&] {
        EXPECT_FALSE(manager->IsAdmin());
        EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                      [&] { manager->CheckAdminPrivileges(world.Credentials()); }),
                  "Admin access required");
    });
    world.RefreshWithGroups({"team"}, true);
    On([&] {
        EXPECT_TRUE(manager->IsAdmin());
        EXPECT_NO_THROW(manager->CheckAdminPrivileges(world.Credentials()));
        // A token the web service does not know fails there, not as a missing right.
        const std::string refused = ThrownMessage<UnauthorizedException>(
            [&] { manager->CheckAdminPrivileges(world.Credentials("not-a-member-token")); });
        EXPECT_NE(refused, "Admin access required");
    });
}

TEST_F(UserSessionManagerTest, ARemoteUpdateOfTheUsersOwnEntryResendsTheWholeList)
{
    world.LoginIdService();
    const boost::uuids::uuid user = world.UserPrincipal();
    world.Grant(user, Own);
    world.Grant(world.Group("team"), Team);
    const std::uint8_t ks = GetAuthKeySpace(FilespaceVersion::V7);
    // Nobody logged in yet: skipped.
    On([&] { manager->OnRemoteUpdate(UpdateOf(MakeAccessEntryKey(ks, user, Own))); });
    EXPECT_TRUE(world.Told().empty());

    Login();
    LogCapture capture;
    On([&] {
        // Another principal's entry, a key of another kind and one outside the auth key space.
        manager->OnRemoteUpdate(UpdateOf(MakeAccessEntryKey(ks, AccessTest::MakeId(9), Foreign)));
        manager->OnRemoteUpdate(UpdateOf(MakeTuple(ks, std::uint8_t{3}, user)));
        manager->OnRemoteUpdate(UpdateOf(MakeAccessEntryKey(6, user, Own)));
    });
    EXPECT_EQ(world.Told().size(), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug,
                                 "Skipping share update, since there is no crypto store for "));

    On([&] { manager->OnRemoteUpdate(UpdateOf(MakeAccessEntryKey(ks, user, Own))); });
    const auto told = world.Told();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(Entries(told[1]), (std::vector<FileId>{Own, Team}));
}

TEST_F(UserSessionManagerTest, ALoginThatFailsAfterTheUserWasSetCanBeRetried)
{
    world.LoginIdService();
    world.Grant(world.UserPrincipal(), Own);
    world.FailNextNotifications({std::make_exception_ptr(TimeoutException("file system busy"))});
    On([&] {
        EXPECT_THROW(manager->Login(world.Credentials()), TimeoutException);
        EXPECT_THROW(manager->GetLoggedInUser(), LoggedOutUserException);
    });
    Login();
    const auto told = world.Told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(Entries(told[0]), (std::vector<FileId>{Own}));
}

// Set in the fresh process that runs the crash scenario below.
constexpr const char* LogoutDuringLoginVariable = "ZT_USER_SESSION_LOGOUT_DURING_LOGIN";

// A logout that completes while a login waits for its shares released the user the login was
// about to finish with; the login dereferenced the empty current user. A crash ends the whole
// process, so the scenario runs in a process of its own.
TEST(UserSessionManagerCrashTest, ALogoutWhileTheLoginLoadsItsSharesLeavesTheLoginWhole)
{
    EXPECT_EQ(RunInFreshProcess("UserSessionManagerTest.DISABLED_LogoutWhileTheLoginLoadsItsShares",
                                LogoutDuringLoginVariable),
              0);
}

TEST_F(UserSessionManagerTest, DISABLED_LogoutWhileTheLoginLoadsItsShares)
{
    ASSERT_NE(std::getenv(LogoutDuringLoginVariable), nullptr)
        << "runs in the fresh process that "
           "ALogoutWhileTheLoginLoadsItsSharesLeavesTheLoginWhole starts";
    world.LoginIdService();
    world.Grant(world.UserPrincipal(), Own);
    std::shared_ptr<UserCryptoConfig> crypto;
    auto login = ActorsTest::SendCall(
        0, world.rig.actor, &AwaitRunner::RunBody,
        std::function<void()>([&] { crypto = manager->Login(world.Credentials()); }));
    // One message at a time until the login has set its user and waits for the shares.
    while (!manager->IsLoggedIn())
    {
        ASSERT_TRUE(world.system().RunOneBatch()) << "the login never set its user";
    }
    auto logout = ActorsTest::SendCall(0, world.rig.actor, &AwaitRunner::RunBody,
                                       std::function<void()>([&] { manager->Logout(); }));
    world.rig.Pump(logout);
    world.rig.Pump(login);
    EXPECT_TRUE(crypto);
    On([&] { EXPECT_THROW(manager->GetLoggedInUser(), LoggedOutUserException); });
}

} // namespace UserSessionManagerTestLocal
