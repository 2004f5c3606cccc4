// What the logged-in user changes on itself through the V6 session: its name, its login texts and
// its password, over the real principal manager and the principal service of the test world.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/V6/CurrentUserManager.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace UserSessionCurrentUserTestLocal {

using namespace AuthV6Test;
using Manager = CurrentUserManager;

constexpr const char* AlicePassword = "Wonder-1and";

class UserSessionCurrentUserTest : public ::testing::Test
{
protected:
    UserSessionCurrentUserTest()
    {
        world.InitRoot();
        world.AddUser("alice", AlicePassword);
    }

    std::string LoggedInName()
    {
        return world.Call(&Auth::SessionInfoProvider::GetPrincipal).key.name;
    }

    // Logs the user out and tries to log in with the password, as the next start would.
    bool NextLoginWorks(const std::string& name, const std::string& password)
    {
        world.Call(&Auth::UserSession::Logout);
        try
        {
            world.Login(name, password);
            return true;
        }
        catch (const WrongCredentialsException&)
        {
            return false;
        }
    }

    // The notice lines of the session's logger, in order.
    static std::vector<std::string> Notices(const LogCapture& capture)
    {
        std::vector<std::string> notices;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.level == LogLevel::Notice)
            {
                notices.push_back(record.text);
            }
        }
        return notices;
    }

    UserSessionWorld world;
};

TEST_F(UserSessionCurrentUserTest, EveryOperationNeedsALoggedInUser)
{
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"RenameCurrentUser", [&] { world.Call(&Manager::RenameCurrentUser, std::string("x")); }},
        {"SetCurrentUserLoginInfo",
         [&] { world.Call(&Manager::SetCurrentUserLoginInfo, PrincipalLoginInfo{}); }},
        {"GetCurrentUserLoginInfo", [&] { world.Call(&Manager::GetCurrentUserLoginInfo); }},
        {"IsPasswordChangeRequired", [&] { world.Call(&Manager::IsPasswordChangeRequired); }},
        {"ChangePassword",
         [&] {
             world.Call(&Manager::ChangePassword, UserSessionWorld::Secret(AlicePassword),
                        UserSessionWorld::Secret("Other-1and"));
         }},
        {"UpdateScramRecord",
         [&] {
             world.Call(&Manager::UpdateScramRecord,
                        UserSessionWorld::Credentials("alice", AlicePassword));
         }},
    };
    for (const auto& [name, call] : calls)
    {
        EXPECT_EQ(ThrownMessage<LoggedOutUserException>(call), "There's no logged in user!")
            << name;
    }
}

TEST_F(UserSessionCurrentUserTest, RootCannotRenameItself)
{
    world.Login("root", UserSessionWorld::RootPassword);
    LogCapture capture("UserSessionActor");
    EXPECT_EQ(ThrownMessage<UserException>(
                  [&] { world.Call(&Manager::RenameCurrentUser, std::string("admin")); }),
              "It is not allowed to modify the root user.");
    EXPECT_EQ(LoggedInName(), "root");
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});
}

TEST_F(UserSessionCurrentUserTest, RenameLogsTheOldNameAndRenamesTheSharedUser)
{
    world.AddUser("bob", "Builder-1can");
    world.Login("alice", AlicePassword);
    const std::shared_ptr<Auth::LoggedInUser> held =
        world.Call(&Auth::SessionInfoProvider::GetLoggedInUser);

    // A name another principal holds: refused by the principal manager, nothing changed.
    LogCapture capture("UserSessionActor");
    EXPECT_THROW(world.Call(&Manager::RenameCurrentUser, std::string("bob")), std::exception);
    EXPECT_EQ(held->principal.key.name, "alice");
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});

    world.Call(&Manager::RenameCurrentUser, std::string("alicia"));
    EXPECT_EQ(Notices(capture),
              std::vector<std::string>{"Currently logged in user alice [user] renamed to alicia"});
    // Renamed in place: whoever holds the logged-in user sees the new name.
    EXPECT_EQ(held->principal.key.name, "alicia");
    EXPECT_EQ(LoggedInName(), "alicia");
    // The session's later operations find the user under its new name.
    world.Call(&Manager::ChangePassword, UserSessionWorld::Secret(AlicePassword),
               UserSessionWorld::Secret("Renamed-1and"));
    EXPECT_TRUE(NextLoginWorks("alicia", "Renamed-1and"));
}

TEST_F(UserSessionCurrentUserTest, ABadNewPasswordIsRefusedBeforeTheOldOneIsChecked)
{
    world.Login("alice", AlicePassword);
    LogCapture capture("UserSessionActor");
    struct Row
    {
        const char* name;
        const char* oldPassword;
        const char* newPassword;
    };
    // Each breaks a rule; the old password of the second is wrong as well, and the rule still
    // comes first.
    for (const Row& row : {
             Row{"too short", AlicePassword, "Sh0rt-a"},
             Row{"too short, wrong old one", "Not-her-1", "Sh0rt-a"},
             Row{"no digit", AlicePassword, "NoDigits-here"},
             Row{"holds the name", AlicePassword, "alice-Wonder-1"},
         })
    {
        EXPECT_THROW(world.Call(&Manager::ChangePassword, UserSessionWorld::Secret(row.oldPassword),
                                UserSessionWorld::Secret(row.newPassword)),
                     InvalidArgumentException)
            << row.name;
    }
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] {
                  world.Call(&Manager::ChangePassword, UserSessionWorld::Secret("Not-her-1"),
                             UserSessionWorld::Secret("Good-new-1and"));
              }),
              "Hmm, that didn't work. Please check your username / password.");
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});
    // Nothing was written: the old password still logs in, no refused new one does.
    EXPECT_FALSE(NextLoginWorks("alice", "Good-new-1and"));
    EXPECT_TRUE(NextLoginWorks("alice", AlicePassword));
}

TEST_F(UserSessionCurrentUserTest, ANewPasswordReplacesTheOldOneQuietly)
{
    world.Login("alice", AlicePassword);
    LogCapture capture("UserSessionActor");
    world.Call(&Manager::ChangePassword, UserSessionWorld::Secret(AlicePassword),
               UserSessionWorld::Secret("Looking-Gla55"));
    EXPECT_EQ(Notices(capture), std::vector<std::string>{});
    EXPECT_FALSE(NextLoginWorks("alice", AlicePassword));
    EXPECT_TRUE(NextLoginWorks("alice", "Looking-Gla55"));
}

TEST_F(UserSessionCurrentUserTest, TheChangeFlagIsReadKeptByTheUserAndClearedByANewPassword)
{
    world.Login("alice", AlicePassword);
    EXPECT_FALSE(world.Call(&Manager::IsPasswordChangeRequired));

    // An administrator asks for a change at the next login.
    world.AsRoot([](ClientPrincipalManagerImpl& manager, const SecureString& masterKey,
                    const UserCryptoConfig&) {
        manager.ResetUserPassword(masterKey,
                                  UserSessionWorld::Credentials("alice", "Reset-pa55word"), true);
    });
    ASSERT_TRUE(NextLoginWorks("alice", "Reset-pa55word"));
    EXPECT_TRUE(world.Call(&Manager::IsPasswordChangeRequired));

    // The user's own texts are stored, the flag it sends is not.
    LogCapture capture("UserSessionActor");
    PrincipalLoginInfo texts;
    texts.firstText = UserSessionWorld::Secret("first");
    texts.passwordChangeRequired = false;
    world.Call(&Manager::SetCurrentUserLoginInfo, texts);
    EXPECT_EQ(Notices(capture), std::vector<std::string>{"Current user updated"});
    const PrincipalLoginInfo stored = world.Call(&Manager::GetCurrentUserLoginInfo);
    EXPECT_EQ(stored.firstText, texts.firstText);
    EXPECT_EQ(stored.passwordChangeRequired, std::optional<bool>(true));
    EXPECT_TRUE(world.Call(&Manager::IsPasswordChangeRequired));

    world.Call(&Manager::ChangePassword, UserSessionWorld::Secret("Reset-pa55word"),
               UserSessionWorld::Secret("Own-pa55word"));
    EXPECT_FALSE(world.Call(&Manager::IsPasswordChangeRequired));
    ASSERT_TRUE(NextLoginWorks("alice", "Own-pa55word"));
    EXPECT_FALSE(world.Call(&Manager::IsPasswordChangeRequired));
}

TEST_F(UserSessionCurrentUserTest, TheScramRecordIsTheNamedPrincipalsWithItsPassword)
{
    world.AddUser("bob", "Builder-1can");
    world.Login("alice", AlicePassword);
    EXPECT_NO_THROW(world.Call(&Manager::UpdateScramRecord,
                               UserSessionWorld::Credentials("alice", AlicePassword)));
    // The password reaches the check of the user's own key, the key the rights check.
    EXPECT_THROW(world.Call(&Manager::UpdateScramRecord,
                            UserSessionWorld::Credentials("alice", "Not-her-1and")),
                 WrongCredentialsException);
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  world.Call(&Manager::UpdateScramRecord,
                             UserSessionWorld::Credentials("bob", "Builder-1can"));
              }),
              "The user doesn't have access to this operation!");
}

} // namespace UserSessionCurrentUserTestLocal
