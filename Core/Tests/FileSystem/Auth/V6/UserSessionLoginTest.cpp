#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace UserSessionLoginTestLocal {

using namespace AuthV6Test;

const std::string WrongCredentials =
    "Hmm, that didn't work. Please check your username / password.";

class UserSessionLoginTest : public ::testing::Test
{
protected:
    std::size_t StoredPrincipals()
    {
        return ActorsTest::Call(world.system(), world.principals.inner,
                                &RemotePrincipalManager::ListPrincipals,
                                RemotePrincipalManager::ListPrincipalsParams{})
            .records.size();
    }

    bool LoggedIn()
    {
        try
        {
            world.Call(&Auth::SessionInfoProvider::GetPrincipal);
            return true;
        }
        catch (const LoggedOutUserException&)
        {
            return false;
        }
    }

    UserSessionWorld world;
};

TEST_F(UserSessionLoginTest, WeakRootPasswordCreatesNothing)
{
    EXPECT_THROW(world.InitRoot("Short1a"), InvalidArgumentException);
    EXPECT_EQ(0u, StoredPrincipals());
    EXPECT_EQ(0, world.principals.delayed->calls["CreatePrincipal"]);
}

TEST_F(UserSessionLoginTest, SecondRootUserIsRefused)
{
    const boost::uuids::uuid rootId = world.InitRoot().id;
    EXPECT_THROW(world.InitRoot("Other-pa55word"), InvalidStateException);
    EXPECT_EQ(1u, StoredPrincipals());
    // The first root user's keys still open with its password, and its share is the one listed.
    world.Login("root", UserSessionWorld::RootPassword);
    EXPECT_EQ(rootId, world.Call(&Auth::SessionInfoProvider::GetPrincipal).id);
    EXPECT_EQ(1u, world.Call(&Auth::UserSession::GetUserShares).size());
}

TEST_F(UserSessionLoginTest, RootLoginTellsTheAdministratorShareList)
{
    const CreatedLogin root = world.InitRoot();
    world.Call(&Auth::UserSessionControl::SetFileSystemActor, world.fileSystem);
    LogCapture capture;
    const std::shared_ptr<UserCryptoConfig> crypto =
        world.Login("root", UserSessionWorld::RootPassword);

    ASSERT_NE(nullptr, crypto);
    EXPECT_EQ(crypto, world.Call(&Auth::SessionInfoProvider::GetUserCryptoConfig));
    EXPECT_EQ(root.crypto->GetConfigKey(), crypto->GetConfigKey());
    EXPECT_TRUE(world.Call(&Auth::UserSession::IsAdmin));
    const Auth::Principal principal = world.Call(&Auth::SessionInfoProvider::GetPrincipal);
    EXPECT_EQ(root.id, principal.id);
    EXPECT_EQ("root", principal.key.name);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice,
                                 "User 'root' logged in, filespace mode: full encryption"));

    const std::vector<ShareAccessList> told = world.ToldShares();
    ASSERT_EQ(1u, told.size());
    ASSERT_EQ(1u, told[0].size());
    EXPECT_EQ(FileId::Root(), told[0][0].id);
    EXPECT_EQ(Permissions{Permissions::Full}, told[0][0].access.permissions);
}

TEST_F(UserSessionLoginTest, RootShareIsNamedOnlyBelowVersionSix)
{
    struct Case
    {
        FilespaceVersion version;
        std::optional<std::string> name;
        bool secondKey;
    };
    for (const Case& expected :
         {Case{FilespaceVersion(5), "/", false}, Case{FilespaceVersion::V6, std::nullopt, true}})
    {
        UserSessionWorld versioned(expected.version);
        versioned.InitRoot();
        versioned.Login("root", UserSessionWorld::RootPassword);
        const ShareAccessList shares = versioned.Call(&Auth::UserSession::GetUserShares);
        ASSERT_EQ(1u, shares.size());
        EXPECT_EQ(expected.name, shares[0].name) << expected.version.GetValue();
        EXPECT_EQ(expected.secondKey, shares[0].access.bwdKey.has_value());
        EXPECT_FALSE(shares[0].access.key.empty());
    }
}

TEST_F(UserSessionLoginTest, MemberLoginReachesItsGroupsShares)
{
    world.InitRoot();
    const boost::uuids::uuid alice = world.AddUser("alice", "Wonder-1and");
    const boost::uuids::uuid staff = world.AddGroup("staff", "alice");
    // The root user writes a share of the group through the session's keys of the principals.
    world.Login("root", UserSessionWorld::RootPassword);
    const FileId team(NodeId(4u), 7);
    world.Inside([&](ProbedUserSession& session) {
        AwaitingSnapshotTupleKeyStore keyStore(world.store.actor);
        Auth::AccessManager shares(&session, &keyStore);
        ShareAccess share;
        share.id = team;
        share.access.key = UserSessionWorld::Secret(std::string(32, 't'));
        share.access.permissions = Permissions{Permissions::Read};
        shares.GrantAccess(staff, share, nullptr);
    });
    world.Call(&Auth::UserSession::Logout);

    world.Call(&Auth::UserSessionControl::SetFileSystemActor, world.fileSystem);
    world.Login("alice", "Wonder-1and");
    const std::vector<ShareAccessList> told = world.ToldShares();
    ASSERT_EQ(1u, told.size());
    ASSERT_EQ(1u, told[0].size());
    EXPECT_EQ(team, told[0][0].id);
    ASSERT_EQ(1u, told[0][0].principals.size());
    EXPECT_EQ(staff, told[0][0].principals[0].principalId);
    EXPECT_NE(alice, staff);
}

TEST_F(UserSessionLoginTest, SecondLoginIsRefusedWithTheCurrentUsersName)
{
    world.InitRoot();
    world.AddUser("alice", "Wonder-1and");
    world.Login("root", UserSessionWorld::RootPassword);
    EXPECT_EQ("Already logged in: root",
              ThrownMessage<InvalidStateException>([&] { world.Login("alice", "Wonder-1and"); }));
    EXPECT_EQ("root", world.Call(&Auth::SessionInfoProvider::GetPrincipal).key.name);
}

TEST_F(UserSessionLoginTest, LoginWaitingForTheHubIsNeitherDoubledNorOutlivesALogout)
{
    world.InitRoot();
    ActorsTest::Call(world.system(), world.principals.inner,
                     &PrincipalManagerProxyMockControl::SetLoginName, std::string("root"));
    world.principals.delayed->delayMs = 100;
    auto first =
        ActorsTest::SendCall(0, world.session, &Auth::UserSession::Login,
                             UserSessionWorld::Credentials("root", UserSessionWorld::RootPassword));
    world.system().RunUntilIdle();

    EXPECT_THROW(world.Login("root", UserSessionWorld::RootPassword), InvalidStateException);
    world.Call(&Auth::UserSession::Logout);
    world.system().AdvanceTime(100);
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(0)));
    EXPECT_THROW(first.get(), InvalidStateException);
    EXPECT_FALSE(LoggedIn());

    world.principals.delayed->delayMs = 0;
    world.Login("root", UserSessionWorld::RootPassword);
    EXPECT_TRUE(LoggedIn());
}

TEST_F(UserSessionLoginTest, FailedUnlockLeavesNobodyLoggedIn)
{
    world.InitRoot();
    // An unknown user and a wrong password look the same.
    for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
             {"root", "Wrong-pa55word"}, {"nobody", UserSessionWorld::RootPassword}})
    {
        EXPECT_EQ(WrongCredentials,
                  ThrownMessage<WrongCredentialsException>([&] { world.Login(name, password); }))
            << name;
        EXPECT_FALSE(LoggedIn());
    }
    // Nothing of the failed attempts stands in the way of the right password.
    world.Login("root", UserSessionWorld::RootPassword);
    EXPECT_TRUE(LoggedIn());
}

TEST_F(UserSessionLoginTest, LogoutTwiceAndTheFlagThatOutlivesIt)
{
    world.InitRoot();
    world.Login("root", UserSessionWorld::RootPassword);
    LogCapture capture;
    world.Call(&Auth::UserSession::Logout);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "root logged out."));
    // The observer registration went with the first logout: the second has nothing to drop.
    EXPECT_NO_THROW(world.Call(&Auth::UserSession::Logout));
    EXPECT_FALSE(LoggedIn());

    // The administrator flag stays the last user's: the check gets past it to the login.
    EXPECT_TRUE(world.Call(&Auth::UserSession::IsAdmin));
    EXPECT_THROW(world.Call(&Auth::UserSession::CheckAdminPrivileges,
                            UserSessionWorld::Credentials("root", UserSessionWorld::RootPassword)),
                 LoggedOutUserException);

    // And a new login works.
    world.Login("root", UserSessionWorld::RootPassword);
    EXPECT_TRUE(LoggedIn());
}

TEST_F(UserSessionLoginTest, AdminCheckNamesTheUserAndItsPassword)
{
    world.InitRoot();
    world.AddUser("alice", "Wonder-1and");
    world.Login("root", UserSessionWorld::RootPassword);
    const auto check = [&](const Auth::UserCredentials& credentials) {
        world.Call(&Auth::UserSession::CheckAdminPrivileges, credentials);
    };
    EXPECT_NO_THROW(check(UserSessionWorld::Credentials("ROOT", UserSessionWorld::RootPassword)));
    EXPECT_EQ(WrongCredentials, ThrownMessage<WrongCredentialsException>([&] {
                  check(UserSessionWorld::Credentials("root", "Wrong-pa55word"));
              }));
    EXPECT_EQ(
        WrongCredentials, ThrownMessage<WrongCredentialsException>([&] {
            check(UserSessionWorld::Credentials("root", UserSessionWorld::RootPassword, "zelto"));
        }));
    EXPECT_EQ(WrongCredentials, ThrownMessage<WrongCredentialsException>([&] {
                  check(UserSessionWorld::Credentials("alice", "Wonder-1and"));
              }));

    world.Call(&Auth::UserSession::Logout);
    world.Login("alice", "Wonder-1and");
    EXPECT_FALSE(world.Call(&Auth::UserSession::IsAdmin));
    // Refused before the credentials are looked at, right or not.
    EXPECT_EQ("Insufficient privileges!", ThrownMessage<WrongCredentialsException>([&] {
                  check(UserSessionWorld::Credentials("alice", "Wonder-1and"));
              }));
    EXPECT_EQ("The user doesn't have access to this operation!", ThrownMessage<UserException>([&] {
                  world.Inside([](ProbedUserSession& session) { session.GetMasterKey(); });
              }));
}

TEST_F(UserSessionLoginTest, RootUserGuardAndRoleRefusal)
{
    EXPECT_EQ("Role \"boss\" is invalid",
              ThrownMessage<InvalidArgumentException>([] { ThrowInvalidRole("boss"); }));

    struct Case
    {
        Auth::PrincipalKey key;
        bool refused;
    };
    for (const Case& guarded : {
             Case{{"root", "", Auth::UserPrincipalType}, true},
             Case{{"RooT", "", Auth::UserPrincipalType}, true},
             Case{{"root", "", Auth::GroupPrincipalType}, false},
             Case{{"root", "zelto", Auth::UserPrincipalType}, false},
             Case{{"roots", "", Auth::UserPrincipalType}, false},
         })
    {
        const auto protect = [&] {
            world.Inside([&](ProbedUserSession& session) { session.ProtectRootUser(guarded.key); });
        };
        if (guarded.refused)
        {
            EXPECT_EQ("It is not allowed to modify the root user.",
                      ThrownMessage<UserException>(protect))
                << guarded.key.name;
        }
        else
        {
            EXPECT_NO_THROW(protect()) << guarded.key.name << "/" << guarded.key.provider;
        }
    }
}

TEST_F(UserSessionLoginTest, FileSystemReferenceIsNeededAndClearable)
{
    const auto fileSystem = [&] {
        ActorRef found;
        world.Inside([&](ProbedUserSession& session) { found = session.GetFileSystem(); });
        return found;
    };
    EXPECT_EQ("UserSessionActor was not completely initialized!",
              ThrownMessage<InvalidStateException>(fileSystem));
    world.Call(&Auth::UserSessionControl::SetFileSystemActor, world.fileSystem);
    EXPECT_EQ(world.fileSystem, fileSystem());
    world.Call(&Auth::UserSessionControl::SetFileSystemActor, ActorRef());
    EXPECT_THROW(fileSystem(), InvalidStateException);
}

TEST_F(UserSessionLoginTest, StopWithNobodyLoggedInIsQuiet)
{
    LogCapture capture;
    world.system().StopActor(world.session, 10);
    world.session = nullptr;
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "logged out."));
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Logout at stop failed"));
}

} // namespace UserSessionLoginTestLocal
