// The user session actor of filespace version 7 and later over the real identity service (on the
// service-account road against the web-service stand-in) and the client metadata store in front
// of the stand-in hub, where a phantom client writes access entries; retries and refreshes on
// the virtual clock.

#include "FileSystem/Auth/UserSession/UserSessionActor.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSessionWorld.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "MetaStore/Common/MetaStoreObserver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace UserSessionActorTestLocal {

using namespace Auth;
using UserSessionTest::AdminStatusRecorder;
using UserSessionTest::Entries;
using UserSessionTest::UserSessionWorld;

// Own is granted to the user and Team to a group; Later is granted after login, and Foreign
// belongs to another principal. Expected lists name them in ascending order.
const FileId Own(21, 2);
const FileId Team(22, 2);
const FileId Later(23, 2);
const FileId Foreign(24, 2);

// Starts a session on a logged-in identity service but leaves the user logged out of the session
// itself, so that tests can grant entries, add handlers or plan failures before they call Login.
class UserSessionActorTest : public testing::Test
{
protected:
    UserSessionActorTest()
    {
        world.LoginIdService();
        user = world.UserPrincipal();
        world.StartSession();
    }

    std::shared_ptr<UserCryptoConfig> Login()
    {
        return world.Call(&UserSession::Login, world.Credentials());
    }

    // The recorder writes into the returned vector, which the test shares. Handlers are matched by
    // equality, not by address: another recorder over the same vector counts as the same handler,
    // both when adding and when removing.
    std::shared_ptr<std::vector<bool>> AddAdminRecorder()
    {
        auto seen = std::make_shared<std::vector<bool>>();
        world.Call(
            &UserStateObservable::AddAdminChangedHandler,
            std::shared_ptr<EventHandlerBase<bool>>(std::make_shared<AdminStatusRecorder>(seen)));
        return seen;
    }

    // Carries the key of the user's entry for Own, so the session treats it as a change of its own
    // shares and sends the list. Nothing is written to the store.
    std::shared_ptr<MetaStoreRemoteUpdate> OwnUpdate()
    {
        auto update = std::make_shared<MetaStoreRemoteUpdate>();
        update->kind = 1;
        update->key = MakeAccessEntryKey(GetAuthKeySpace(FilespaceVersion::V7), user, Own);
        return update;
    }

    UserSessionWorld world;
    boost::uuids::uuid user{};
};

TEST_F(UserSessionActorTest, HubChangesOfTheUsersEntriesResendTheWholeListAndOthersAreSkipped)
{
    world.Grant(user, Own);
    world.Grant(world.Group("team"), Team);
    Login();
    // Login itself sends the first list, and the group's entry counts among the user's shares.
    ASSERT_EQ(world.Told().size(), 1u);
    EXPECT_EQ(Entries(world.Told()[0]), (std::vector<FileId>{Own, Team}));

    // Another principal's entry reaches the session's store and is skipped there.
    world.Grant(AccessTest::MakeId(9), Foreign, AccessTest::TestKey(0));
    EXPECT_EQ(world.Told().size(), 1u);

    world.Grant(user, Later);
    const auto told = world.Told();
    ASSERT_EQ(told.size(), 2u);
    // The second list repeats the earlier entries: the file system receives the full state, not
    // the difference.
    EXPECT_EQ(Entries(told[1]), (std::vector<FileId>{Own, Team, Later}));

    // Created after the earlier lists, so the lines found below come from GetUserShares.
    LogCapture capture;
    EXPECT_EQ(Entries(world.Call(&UserSession::GetUserShares)),
              (std::vector<FileId>{Own, Team, Later}));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Loaded 3 shares."));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Loaded share " + Later.ToString()));

    // Revoking every principal's access removes the user's and the group's entries alike.
    world.Grant(world.Group("team"), Own);
    // The null list stands for every principal. Own now has an entry of the user and one of the
    // group, and it would stay in the shares if either survived.
    world.Call(&UserSessionControl::RevokeAccess, Own,
               std::unique_ptr<std::vector<boost::uuids::uuid>>());
    EXPECT_EQ(Entries(world.Call(&UserSession::GetUserShares)), (std::vector<FileId>{Team, Later}));
}

TEST_F(UserSessionActorTest, TimedOutAndDisconnectedUpdatesAreRetriedAfterOneAndFiveSeconds)
{
    Login();
    const std::size_t before = world.Told().size();
    // One entry per coming notification, in order; null lets it pass. This is set after Login,
    // because the login's own list would otherwise use up the first entry. Told counts the
    // notifications that succeeded, so the batch of three adds two at once.
    world.FailNextNotifications(
        {nullptr, std::make_exception_ptr(TimeoutException("file system busy")), nullptr});
    LogCapture capture;
    // The first and third of the batch are handled now, the second a second later.
    world.Call(&MetaStoreObserver::OnRemoteUpdates,
               MetaStoreTransaction{OwnUpdate(), OwnUpdate(), OwnUpdate()});
    EXPECT_EQ(world.Told().size(), before + 2);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Failed to handle a remote update due to: file system"));
    // The two steps of the virtual clock, 999 ms and 1 ms, pin the retry to exactly one second.
    // The transport failure below is pinned to five seconds in the same way, with 4999 and 1.
    world.system().AdvanceTime(999);
    EXPECT_EQ(world.Told().size(), before + 2);
    world.system().AdvanceTime(1);
    EXPECT_EQ(world.Told().size(), before + 3);

    world.FailNextNotifications({std::make_exception_ptr(TransportException("hub gone"))});
    world.Call(&MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction{OwnUpdate()});
    world.system().AdvanceTime(4999);
    EXPECT_EQ(world.Told().size(), before + 3);
    world.system().AdvanceTime(1);
    EXPECT_EQ(world.Told().size(), before + 4);

    // Any other failure ends the batch and reaches the caller.
    world.FailNextNotifications({std::make_exception_ptr(InvalidStateException("refused"))});
    // The first of the two updates fails and the second is not tried, so the count stays where it
    // was.
    EXPECT_THROW(world.Call(&MetaStoreObserver::OnRemoteUpdates,
                            MetaStoreTransaction{OwnUpdate(), OwnUpdate()}),
                 InvalidStateException);
    EXPECT_EQ(world.Told().size(), before + 4);
}

TEST_F(UserSessionActorTest, EveryCryptoChangeCallsTheAdminStatusHandlersWithTheFlag)
{
    const auto seen = AddAdminRecorder();
    // The same handler again keeps one entry.
    world.Call(
        &UserStateObservable::AddAdminChangedHandler,
        std::shared_ptr<EventHandlerBase<bool>>(std::make_shared<AdminStatusRecorder>(seen)));
    world.Grant(user, Own);
    Login();
    // The lists sent so far are the baseline; the refresh must add exactly one.
    const std::size_t lists = world.Told().size();

    // The web service's switch reaches the handlers within one refresh.
    world.RefreshWithGroups({"team", "inner"}, true);
    EXPECT_EQ(*seen, (std::vector<bool>{true}));
    ASSERT_EQ(world.Told().size(), lists + 1);
    EXPECT_EQ(Entries(world.Told().back()), (std::vector<FileId>{Own}));
    EXPECT_TRUE(world.Call(&UserSession::IsAdmin));
    // The new group's entries count from now on.
    world.Grant(world.Group("inner"), Team);
    // The group joined with the refresh, so a grant to it now sends a list without a new login.
    EXPECT_EQ(Entries(world.Told().back()), (std::vector<FileId>{Own, Team}));

    // Called again although the flag did not change.
    world.RefreshWithGroups({"team"}, true);
    EXPECT_EQ(*seen, (std::vector<bool>{true, true}));

    // Nobody logged in: no list, but the handlers still learn the flag.
    world.Call(&UserSession::Logout);
    const std::size_t afterLogout = world.Told().size();
    // The change is handed straight to the session. The handlers are called although there is no
    // user whose list could be sent.
    world.Call(&CryptoChangeObserver::OnPrincipalCryptosChanged, world.Cryptos());
    EXPECT_EQ(*seen, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(world.Told().size(), afterLogout);

    world.Call(
        &UserStateObservable::RemoveAdminChangedHandler,
        std::shared_ptr<EventHandlerBase<bool>>(std::make_shared<AdminStatusRecorder>(seen)));
    world.Call(&CryptoChangeObserver::OnPrincipalCryptosChanged, world.Cryptos());
    // The size stays at three: a new recorder over the same vector was enough to remove the one
    // registered earlier.
    EXPECT_EQ(seen->size(), 3u);
}

TEST_F(UserSessionActorTest, ASecondLoginIsRefusedTwoLogoutsPassAndTheStopLogsOut)
{
    const std::string email = world.Environment().email;
    Login();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { Login(); }),
              "Already logged in: " + email);
    EXPECT_EQ(world.Call(&SessionInfoProvider::GetPrincipal).id, user);
    // The refused login kept the first one's crypto registration.
    const std::size_t lists = world.Told().size();
    // Exactly one more list shows that the refused login neither dropped the registration nor
    // added a second one.
    world.RefreshWithGroups({"team", "inner"}, false);
    EXPECT_EQ(world.Told().size(), lists + 1);

    LogCapture capture;
    // The second logout passes silently, so the notice is logged once.
    world.Call(&UserSession::Logout);
    world.Call(&UserSession::Logout);
    EXPECT_EQ(capture.Count(LogLevel::Notice, email + " logged out."), 1u);
    EXPECT_EQ(ThrownMessage<LoggedOutUserException>(
                  [&] { world.Call(&SessionInfoProvider::GetLoggedInUser); }),
              "There's no logged in user!");

    Login();
    // Stopping the actor while the user is logged in logs out as well, which raises the count from
    // one to two.
    world.StopAndPump(world.session);
    EXPECT_EQ(capture.Count(LogLevel::Notice, email + " logged out."), 2u);
}

TEST_F(UserSessionActorTest, ALoginThatFailsAfterTheUserWasSetDropsItsRegistrationAndCanBeRetried)
{
    const auto seen = AddAdminRecorder();
    // Hits the list that Login sends after setting the user. Unlike a remote update, it is not
    // retried: the timeout reaches the caller and the user is cleared again.
    world.FailNextNotifications({std::make_exception_ptr(TimeoutException("file system busy"))});
    EXPECT_THROW(Login(), TimeoutException);
    EXPECT_THROW(world.Call(&SessionInfoProvider::GetPrincipal), LoggedOutUserException);
    // No crypto-change registration is left behind.
    world.RefreshWithGroups({"team", "inner"}, false);
    // Handlers are called on a crypto change even with nobody logged in, so an empty record means
    // the session was not notified at all.
    EXPECT_TRUE(seen->empty());

    Login();
    world.RefreshWithGroups({"team"}, false);
    // One call for one refresh: the failed attempt left no second registration beside the new one.
    EXPECT_EQ(seen->size(), 1u);
}

TEST_F(UserSessionActorTest, TheAccessManagerGetsTheIdentityServicesKeysInRequestOrder)
{
    const boost::uuids::uuid team = world.Group("team");
    const boost::uuids::uuid unknown = AccessTest::MakeId(9);
    LogCapture capture;
    // GetCryptoStores is called as a plain method here, so the code runs inside the actor instead
    // of going through a message. A failed ASSERT_EQ leaves the lambda, not the test.
    world.Inside([&](UserSessionActor& session) {
        const UserCryptoProvider::CryptoStores stores =
            session.GetCryptoStores({team, unknown, user});
        // Of the three ids asked for, the unknown one is skipped with a debug line, and the other
        // two keep the order of the request.
        ASSERT_EQ(stores.size(), 2u);
        EXPECT_EQ(stores[0].first, team);
        EXPECT_EQ(stores[1].first, user);
        EXPECT_TRUE(session.GetCryptoStores({}).empty());
        EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { session.GetRootUserCrypto(user); }),
                  "This operation is not implemented.");
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "No crypto store found for principal: " +
                                                      boost::uuids::to_string(unknown)));
}

} // namespace UserSessionActorTestLocal
