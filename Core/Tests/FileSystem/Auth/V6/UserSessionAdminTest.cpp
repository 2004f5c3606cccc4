// An administrator's changes of other principals through the V6 session, over the real principal
// manager and the principal service of the test world: the gates, the root guard, the password
// rules by provider, the single sign-on variants and the notice line of each change.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Unicode/CaseFolding.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/V6/ClientPrincipalManager.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace UserSessionAdminTestLocal {

using namespace AuthV6Test;
using Admin = ClientPrincipalManager;

constexpr const char* AlicePassword = "Wonder-1and";
constexpr const char* NoAccess = "The user doesn't have access to this operation!";
constexpr const char* RootRefused = "It is not allowed to modify the root user.";

// Without a provider the key belongs to the default provider, the one whose user "root" is
// guarded.
Auth::PrincipalKey User(const std::string& name, const std::string& provider = "")
{
    return {name, provider, Auth::UserPrincipalType};
}

Auth::PrincipalKey Group(const std::string& name, const std::string& provider = "")
{
    return {name, provider, Auth::GroupPrincipalType};
}

// Each test starts with the root user and alice in place and nobody logged in, so it picks the
// caller's rights by its own login.
class UserSessionAdminTest : public ::testing::Test
{
protected:
    UserSessionAdminTest()
    {
        world.InitRoot();
        aliceId = world.AddUser("alice", AlicePassword);
    }

    void LoginRoot() { world.Login("root", UserSessionWorld::RootPassword); }

    // The notice lines of the session's logger, in order.
    static std::vector<std::string> Notices(const LogCapture& capture)
    {
        std::vector<std::string> notices;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            // Other levels are passed over, so an empty result means that no notice was written,
            // not that the log stayed silent.
            if (record.level == LogLevel::Notice)
            {
                notices.push_back(record.text);
            }
        }
        return notices;
    }

    // Compares the bare name byte for byte and ignores the provider, so the first user of that
    // name wins; the tests keep their names distinct. It asks through the session, so it is called
    // only while someone is logged in.
    std::optional<PrincipalDetails> FindUser(const std::string& name)
    {
        for (PrincipalDetails& user : world.Call(&Admin::ListUsers))
        {
            if (user.key.name == name)
            {
                return user;
            }
        }
        return std::nullopt;
    }

    // Listing is open to a plain user as well: the access test counts while alice is logged in,
    // although every change is refused to her.
    std::size_t PrincipalCount()
    {
        return world.Call(&Admin::ListUsers).size() + world.Call(&Admin::ListGroups).size();
    }

    // Every operation that changes another principal, each on `key` (a user, or a group where
    // the operation takes one).
    std::vector<std::pair<std::string, std::function<void()>>>
    Changes(const Auth::PrincipalKey& key)
    {
        // Nothing runs until a returned function is called. The functions capture the key and
        // these credentials by value, so they stay usable after this method returns, but they hold
        // `this` and must not outlive the fixture. The names are more than labels: the root guard
        // test selects by their beginnings and endings.
        const Auth::UserCredentials credentials{key, UserSessionWorld::Secret("Brand-new-1and")};
        return {
            {"CreateUser",
             [=, this] { world.Call(&Admin::CreateUser, credentials, PrincipalLoginInfo{}); }},
            {"CreateUser sso",
             [=, this] {
                 // Uses a fixed user and ignores `key`, like the other entries whose names end in
                 // "sso". The password is empty, as single sign-on users have none here.
                 world.Call(&Admin::CreateUser,
                            Auth::UserCredentials{User("sam", "sso"), SecureString()},
                            PrincipalLoginInfo{});
             }},
            {"CreateGroup",
             [=, this] { world.Call(&Admin::CreateGroup, Group("staff"), PrincipalLoginInfo{}); }},
            {"CreateGroup sso",
             [=, this] {
                 world.Call(&Admin::CreateGroup, Group("crew", "sso"), PrincipalLoginInfo{});
             }},
            {"DeleteUser", [=, this] { world.Call(&Admin::DeleteUser, key); }},
            {"DeleteGroup", [=, this] { world.Call(&Admin::DeleteGroup, Group("staff")); }},
            {"AddUserToGroup",
             [=, this] { world.Call(&Admin::AddUserToGroup, key, Group("staff")); }},
            {"AddUserToGroup sso",
             [=, this] { world.Call(&Admin::AddUserToGroup, User("sam", "sso"), Group("crew")); }},
            {"RemoveFromGroup",
             [=, this] { world.Call(&Admin::RemoveFromGroup, key, Group("staff")); }},
            {"AddRole", [=, this] { world.Call(&Admin::AddRole, key, std::string("$admin")); }},
            {"RemoveRole",
             [=, this] { world.Call(&Admin::RemoveRole, key, std::string("$admin")); }},
            {"RenamePrincipal",
             [=, this] { world.Call(&Admin::RenamePrincipal, key, std::string("other")); }},
            {"SetPrincipalLoginInfo",
             [=, this] { world.Call(&Admin::SetPrincipalLoginInfo, key, PrincipalLoginInfo{}); }},
            {"ResetUserPassword",
             [=, this] { world.Call(&Admin::ResetUserPassword, credentials, false); }},
        };
    }

    UserSessionWorld world;
    boost::uuids::uuid aliceId{};
};

TEST_F(UserSessionAdminTest, OnlyALoggedInAdministratorAdministers)
{
    // No bob is ever created, so a refusal has to come from the login and access gates; a lookup
    // that ran first would complain about an unknown user instead.
    std::vector<std::pair<std::string, std::function<void()>>> calls = Changes(User("bob"));
    // These lookups are reserved for administrators too: alice is refused even for her own record.
    calls.emplace_back("GetPrincipalLoginInfo",
                       [&] { world.Call(&Admin::GetPrincipalLoginInfo, User("alice")); });
    calls.emplace_back("GetPrincipalInfoById",
                       [&] { world.Call(&Admin::GetPrincipalInfoById, aliceId); });
    calls.emplace_back("GetPrincipalInfo",
                       [&] { world.Call(&Admin::GetPrincipalInfo, User("alice")); });
    calls.emplace_back("GetPrincipalDetails",
                       [&] { world.Call(&Admin::GetPrincipalDetails, User("alice")); });

    // First round, with nobody logged in: the missing login is reported, not the missing rights.
    for (const auto& [name, call] : calls)
    {
        EXPECT_EQ(ThrownMessage<LoggedOutUserException>(call), "There's no logged in user!")
            << name;
    }
    world.Login("alice", AlicePassword);
    const std::size_t before = PrincipalCount();
    // Opened after the login, so that nothing the login itself may log counts as a notice of a
    // refused change.
    LogCapture capture("UserSessionActor");
    for (const auto& [name, call] : calls)
    {
        EXPECT_EQ(ThrownMessage<UserException>(call), NoAccess) << name;
    }
    // Creations and deletions could both slip past a check of the messages alone; the count shows
    // that the refusals came before the principal manager changed anything.
    EXPECT_EQ(PrincipalCount(), before);
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});
}

TEST_F(UserSessionAdminTest, TheRootUserIsGuardedInAnyLetterCase)
{
    LoginRoot();
    LogCapture capture("UserSessionActor");
    for (const char* root : {"root", "ROOT", "rOoT"})
    {
        for (const auto& [name, call] : Changes(User(root)))
        {
            // Skips the operations that do not act on an existing user under `key`: the creations,
            // the deletion of a group and the fixed single sign-on membership. Eight of the
            // fourteen remain, checked under each of the three spellings.
            if (name.starts_with("Create") || name == "DeleteGroup" || name.ends_with("sso"))
            {
                continue;
            }
            // The group "staff" does not exist in this test, so the guard has to answer before the
            // group is looked up.
            EXPECT_EQ(ThrownMessage<UserException>(call), RootRefused) << name << " " << root;
        }
    }
    // Before the password rules: a weak password would otherwise be the complaint.
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  world.Call(&Admin::ResetUserPassword,
                             Auth::UserCredentials{User("Root"), UserSessionWorld::Secret("a")},
                             true);
              }),
              RootRefused);
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});

    // Only the default provider's user of that name is the root user.
    world.Inside([](ProbedUserSession& session) {
        // One condition is broken at a time: a group instead of a user, another provider, and a
        // name that merely begins with "root". The last call meets all three and throws.
        EXPECT_NO_THROW(session.ProtectRootUser(Group("root")));
        EXPECT_NO_THROW(session.ProtectRootUser(User("root", "zelto")));
        EXPECT_NO_THROW(session.ProtectRootUser(User("rooty")));
        EXPECT_THROW(session.ProtectRootUser(User("ROOT")), UserException);
    });
}

TEST_F(UserSessionAdminTest, CreateUserChoosesTheVariantAndTheRulesByProvider)
{
    LoginRoot();
    struct Case
    {
        std::string name;
        std::string provider;
        std::string password;
        // Three states: unset leaves the question open, while true and false are passed on
        // explicitly.
        std::optional<bool> changeRequired;
        // Empty: refused by the password rules.
        std::string notice;
    };
    // The same password "weak" is refused for the empty provider and for "zelto" in either
    // spelling, but accepted for "azure", so the password rules depend on the provider. The three
    // users with a stated choice show how the flag changes the notice, or, for single sign-on,
    // does not.
    const std::vector<Case> cases = {
        {"sam", "sso", "", true, "SSO user 'sam' created"},
        // The single sign-on road in any letter case, where the principal manager takes the
        // provider only as "sso": refused there, not by the password rules.
        {"sue", "SSO", "weak", std::nullopt, "single sign-on"},
        {"ann", "azure", "weak", std::nullopt, "User 'ann' created."},
        {"zed", "zelto", "weak", std::nullopt, ""},
        {"zoe", "ZELTO", "weak", std::nullopt, ""},
        {"bob", "", "weak", std::nullopt, ""},
        {"bea", "", "Strong-pa55", false, "User 'bea' created."},
        {"ben", "Zelto", "Strong-pa55", true,
         "User 'ben' created, password change on login required."},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so the notices compared below belong to this user alone.
        LogCapture capture("UserSessionActor");
        PrincipalLoginInfo info;
        info.passwordChangeRequired = c.changeRequired;
        // Only defined here: each branch below calls it exactly once, since a second call would
        // try to create the same user again.
        const auto create = [&] {
            return world.Call(&Admin::CreateUser,
                              Auth::UserCredentials{User(c.name, c.provider),
                                                    UserSessionWorld::Secret(c.password)},
                              info);
        };
        // Here the notice column is a marker, not a log line: the case expects a refusal whose
        // text quotes the provider as it was spelled.
        if (c.notice == "single sign-on")
        {
            EXPECT_EQ(ThrownMessage<InvalidArgumentException>(create),
                      "A single sign-on principal needs the provider 'sso', not 'SSO'");
            EXPECT_FALSE(FindUser(c.name).has_value());
            continue;
        }
        if (c.notice.empty())
        {
            EXPECT_THROW(create(), InvalidArgumentException) << c.name;
            // The exception alone would not show that the refusal came before the user was stored.
            EXPECT_FALSE(FindUser(c.name).has_value()) << c.name;
            EXPECT_EQ(Notices(capture), std::vector<std::string>{}) << c.name;
            continue;
        }
        const boost::uuids::uuid id = create();
        EXPECT_EQ(Notices(capture), std::vector<std::string>{c.notice}) << c.name;
        const std::optional<PrincipalDetails> created = FindUser(c.name);
        // Must stop the test, because the optional is dereferenced right below.
        ASSERT_TRUE(created.has_value()) << c.name;
        EXPECT_EQ(created->id, id);
        // Compared without regard to letter case, so the test does not fix which spelling of
        // "Zelto" is stored.
        EXPECT_EQ(ToLowerUtf8(created->key.provider), ToLowerUtf8(c.provider));
        // New users are no administrators, and a single sign-on user keeps no login texts.
        EXPECT_FALSE(created->admin) << c.name;
        if (c.notice.starts_with("SSO"))
        {
            // This user was created with the flag set to true, yet it does not come back. Unset
            // and false are both accepted as the answer.
            EXPECT_FALSE(world.Call(&Admin::GetPrincipalLoginInfo, User(c.name, c.provider))
                             .passwordChangeRequired.value_or(false))
                << c.name;
        }
    }
}

TEST_F(UserSessionAdminTest, TheRoleIsCheckedBeforeTheMasterKeyAndByteForByte)
{
    world.Login("alice", AlicePassword);
    // A member would be refused at the master key: the role comes first.
    for (const std::string role : {"", "$ADMIN", "$Admin", "admin", "$admin "})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { world.Call(&Admin::AddRole, User("bob"), role); }),
                  "Role \"" + role + "\" is invalid");
        EXPECT_THROW(world.Call(&Admin::RemoveRole, User("bob"), role), InvalidArgumentException);
    }
    // Ends alice's session before root logs in on the same session actor.
    world.Call(&Auth::UserSession::Logout);

    LoginRoot();
    LogCapture capture("UserSessionActor");
    world.Call(&Admin::AddRole, User("alice"), std::string("$admin"));
    // Read back through a new listing, so this sees the stored state and not just the notice.
    EXPECT_TRUE(FindUser("alice")->admin);
    world.Call(&Admin::RemoveRole, User("alice"), std::string("$admin"));
    EXPECT_FALSE(FindUser("alice")->admin);
    EXPECT_EQ(Notices(capture), (std::vector<std::string>{"alice promoted to an administrator",
                                                          "alice demoted to a regular user"}));
}

TEST_F(UserSessionAdminTest, GroupsMembershipsRenamesAndLoginInfoEachLogOneLine)
{
    world.AddUser("bob", "Builder-1can");
    LoginRoot();
    LogCapture capture("UserSessionActor");
    const boost::uuids::uuid staff =
        world.Call(&Admin::CreateGroup, Group("staff"), PrincipalLoginInfo{});
    world.Call(&Admin::CreateGroup, Group("crew", "sso"), PrincipalLoginInfo{});
    world.Call(&Admin::AddUserToGroup, User("alice"), Group("staff"));
    world.Call(&Admin::AddUserToGroup, User("bob"), Group("staff"));
    // Bob leaves again before the rename, so only alice should be found in the group at the end.
    world.Call(&Admin::RemoveFromGroup, User("bob"), Group("staff"));
    world.Call(&Admin::RenamePrincipal, Group("staff"), std::string("team"));
    PrincipalLoginInfo texts;
    // The text must come back from the lookup below, while the notice of this change names only
    // the principal.
    texts.firstText = UserSessionWorld::Secret("desk 4");
    world.Call(&Admin::SetPrincipalLoginInfo, User("alice"), texts);
    EXPECT_EQ(Notices(capture), (std::vector<std::string>{
                                    "Group 'staff' created.",
                                    "SSO group 'crew' created.",
                                    "Added alice [user] to staff [group]",
                                    "Added bob [user] to staff [group]",
                                    "Removed bob [user] from staff [group]",
                                    "staff [group] renamed to team by administrator.",
                                    "alice [user] updated by administrator.",
                                }));

    // The lookups pass the principal manager's answers through.
    EXPECT_EQ(world.Call(&Admin::GetPrincipalLoginInfo, User("alice")).firstText, texts.firstText);
    EXPECT_EQ(world.Call(&Admin::GetPrincipalInfoById, aliceId).key.name, "alice");
    // The renamed group is found under its new name with the id it was created with, so a rename
    // keeps the principal's identity.
    EXPECT_EQ(world.Call(&Admin::GetPrincipalInfo, Group("team")).id, staff);
    const PrincipalDetails team = world.Call(&Admin::GetPrincipalDetails, Group("team"));
    // For a group, `related` holds its members. Alice joined when it was still called "staff", so
    // her membership has survived the rename. The size is asserted first because at(0) would throw
    // on an empty list.
    ASSERT_EQ(team.related.size(), 1u);
    EXPECT_EQ(team.related.at(0).key.name, "alice");

    // A refusal of the principal manager reaches the caller and logs nothing.
    capture.Clear();
    // Alice's name is taken within the same provider. The check accepts any standard exception,
    // leaving the exact type open.
    EXPECT_THROW(world.Call(&Admin::RenamePrincipal, User("bob"), std::string("alice")),
                 std::exception);
    // Bob belongs to the default provider and the group to "sso"; such a mixed membership is
    // refused.
    EXPECT_THROW(world.Call(&Admin::AddUserToGroup, User("bob"), Group("crew", "sso")),
                 UserException);
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});
}

TEST_F(UserSessionAdminTest, ResetPasswordAppliesTheRulesAndTheNextLoginTakesIt)
{
    LoginRoot();
    LogCapture capture("UserSessionActor");
    // Refused by the password rules; the list of notices below has no line for it.
    EXPECT_THROW(world.Call(&Admin::ResetUserPassword,
                            Auth::UserCredentials{User("alice"), UserSessionWorld::Secret("weak")},
                            false),
                 InvalidArgumentException);
    world.Call(&Admin::ResetUserPassword,
               Auth::UserCredentials{User("alice"), UserSessionWorld::Secret("Reset-1and")}, true);
    // The second reset must replace both the password and the flag of the first: "Reset-1and" no
    // longer logs in, and the change asked for by the first reset is no longer required.
    world.Call(&Admin::ResetUserPassword,
               Auth::UserCredentials{User("alice"), UserSessionWorld::Secret("Again-1and")}, false);
    EXPECT_EQ(Notices(capture),
              (std::vector<std::string>{
                  "alice [user]'s password reset by administrator, change on login required.",
                  "alice [user]'s password reset by administrator."}));
    world.Call(&Auth::UserSession::Logout);
    // The failed login leaves nobody logged in, so the next one can follow without a logout.
    EXPECT_THROW(world.Login("alice", "Reset-1and"), WrongCredentialsException);
    world.Login("alice", "Again-1and");
    EXPECT_FALSE(world.Call(&CurrentUserManager::IsPasswordChangeRequired));
}

TEST_F(UserSessionAdminTest, DeletingAPrincipalWithoutSharesNeedsNoFileSystem)
{
    LoginRoot();
    world.Call(&Admin::CreateGroup, Group("staff"), PrincipalLoginInfo{});
    // The world's file-system actor was never set; no share asks for it.
    LogCapture capture("UserSessionActor");
    world.Call(&Admin::DeleteUser, User("alice"));
    world.Call(&Admin::DeleteGroup, Group("staff"));
    EXPECT_EQ(Notices(capture),
              (std::vector<std::string>{"User 'alice' deleted.", "Group 'staff' deleted."}));
    EXPECT_FALSE(FindUser("alice").has_value());
    EXPECT_TRUE(world.Call(&Admin::ListGroups).empty());

    // An unknown principal and the root user: refused, nothing logged.
    capture.Clear();
    // Alice was deleted above, so the same call now meets an unknown user.
    EXPECT_THROW(world.Call(&Admin::DeleteUser, User("alice")), UserException);
    EXPECT_EQ(ThrownMessage<UserException>([&] { world.Call(&Admin::DeleteUser, User("ROOT")); }),
              RootRefused);
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});
}

TEST_F(UserSessionAdminTest, NoPasswordReachesTheLog)
{
    // Opened before the login and at the lowest level used here, so the login's own records are
    // searched for the root password too.
    LogCapture capture("", LogLevel::Trace);
    LoginRoot();
    const std::vector<std::string> passwords = {"Secret-new-1", "Secret-reset-2", "Weak"};
    world.Call(&Admin::CreateUser,
               Auth::UserCredentials{User("bob"), UserSessionWorld::Secret(passwords[0])},
               PrincipalLoginInfo{});
    world.Call(&Admin::ResetUserPassword,
               Auth::UserCredentials{User("bob"), UserSessionWorld::Secret(passwords[1])}, true);
    // The refused road counts as well, because an error message could quote the rejected password.
    EXPECT_THROW(world.Call(&Admin::CreateUser,
                            Auth::UserCredentials{User("eve"), UserSessionWorld::Secret("Weak")},
                            PrincipalLoginInfo{}),
                 InvalidArgumentException);
    // Without a single record the loops below would pass without checking anything.
    ASSERT_FALSE(capture.GetRecords().empty());
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // The search is case-sensitive: "Weak" finds the password itself, whereas a message that
        // merely calls a password "weak" does not match.
        for (const std::string& password : passwords)
        {
            EXPECT_EQ(record.text.find(password), std::string::npos) << record.text;
        }
        EXPECT_EQ(record.text.find(UserSessionWorld::RootPassword), std::string::npos)
            << record.text;
    }
}

} // namespace UserSessionAdminTestLocal
