/*
 * Drives the V6 user session actor through a test world and checks how it treats remote updates,
 * requests for principals' keys, unsupported filespace versions and password settings. For the
 * updates, the world is given a session whose handlers only note that they were reached and fail
 * on demand, so routing and retries show up as a list of names. Updates enter through the observer
 * interface as one transaction, and retries fire when a test advances the virtual clock. The other
 * tests use the world's default session or construct the actor directly.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace UserSessionActorTestLocal {

using namespace AuthV6Test;
using ::testing::ElementsAre;

// Records which handler each remote update reached and fails the handler with the next scripted
// failure (none: the handler succeeds).
class RoutingSession : public ProbedUserSession
{
public:
    using ProbedUserSession::ProbedUserSession;

    // Grows over the session's whole life, failed attempts included; nothing clears it between
    // sends.
    std::vector<std::string> routed;
    // Consumed from the front, one entry for each handler call; a null entry lets that call
    // succeed, and so does an empty queue.
    std::deque<std::exception_ptr> failures;

protected:
    void HandleShareUpdate(const ConstTuple&) override { Enter("share"); }
    void HandleSsoKeyUpdate(std::uint8_t operation, const std::optional<Tuple>&) override
    {
        // The operation is promoted to int, so operation 2 gives "sso/2" and not a control
        // character.
        Enter("sso/" + std::to_string(operation));
    }
    void HandlePrincipalUpdate(std::uint8_t operation, const ConstTuple&) override
    {
        Enter("principal/" + std::to_string(operation));
    }

private:
    void Enter(const std::string& handler)
    {
        // Noted before any failure is thrown, so an attempt that fails is still counted; the retry
        // test relies on this.
        routed.push_back(handler);
        if (!failures.empty())
        {
            std::exception_ptr failure = failures.front();
            // Removed before the throw, so the retry of the same update meets the next entry, or
            // none, and does not fail again with this one.
            failures.pop_front();
            if (failure)
            {
                std::rethrow_exception(failure);
            }
        }
    }
};

// Builds an update whose record kind sits in the key, while the update's own `kind` field holds
// the operation: Update(4, 2) has the key (6, 4, random id) and kind 2. The random id keeps the
// keys of one transaction apart.
std::shared_ptr<MetaStoreRemoteUpdate> Update(std::uint8_t recordKind, std::uint8_t operation = 1)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = operation;
    update->key = MakeTuple(std::uint8_t{6}, recordKind, GenerateRandomUuid());
    return update;
}

class UserSessionRoutingTest : public ::testing::Test
{
protected:
    // The login is part of the setup because updates reach the handlers only while a user is
    // logged in, as the end of RetryAfterLogoutEndsSilently shows.
    UserSessionRoutingTest()
    {
        world.InitRoot();
        world.Login("root", UserSessionWorld::RootPassword);
    }

    void Send(MetaStoreTransaction updates)
    {
        world.Call(&MetaStoreObserver::OnRemoteUpdates, std::move(updates));
    }

    // Returns a copy of everything routed since the fixture was built, so tests that send more
    // than once compare with an earlier size.
    std::vector<std::string> Routed()
    {
        std::vector<std::string> routed;
        world.Inside<RoutingSession>([&](RoutingSession& session) { routed = session.routed; });
        return routed;
    }

    // Replaces the script, so entries left over from an earlier call are dropped.
    void FailNext(std::vector<std::exception_ptr> failures)
    {
        world.Inside<RoutingSession>([&](RoutingSession& session) {
            session.failures.assign(failures.begin(), failures.end());
        });
    }

    // The factory makes the world's session a RoutingSession; the Inside<RoutingSession> calls
    // above depend on that type.
    UserSessionWorld world{FilespaceVersion::V6, [](const UserSessionActorParams& params) {
                               return std::make_unique<RoutingSession>(params);
                           }};
};

TEST_F(UserSessionRoutingTest, RoutesRemoteUpdatesByRecordKind)
{
    // Principal records (1) and memberships (3) concern nobody here.
    Send({Update(1), Update(2), Update(3), Update(4, 2), Update(8, 1), Update(9)});
    // Kinds 2, 4 and 8 each reach their own handler in the order sent. Kind 9 reaches none and
    // does not stop the transaction.
    EXPECT_THAT(Routed(), ElementsAre("share", "sso/2", "principal/1"));

    Send({});
    EXPECT_EQ(3u, Routed().size());
}

TEST_F(UserSessionRoutingTest, FailedUpdateIsLoggedAndTheNextStillHandled)
{
    // One entry for each of the two updates: the share update fails, the principal update
    // succeeds.
    FailNext({std::make_exception_ptr(std::runtime_error("broken record")), nullptr});
    // Other actors keep timers of their own.
    const std::size_t timers = world.system().PendingDelayedCount();
    LogCapture capture;
    EXPECT_NO_THROW(Send({Update(2), Update(8)}));
    EXPECT_THAT(Routed(), ElementsAre("share", "principal/1"));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "broken record"));
    // An unchanged timer count shows that an ordinary failure is logged and dropped, with no retry
    // scheduled.
    EXPECT_EQ(timers, world.system().PendingDelayedCount());
}

TEST_F(UserSessionRoutingTest, TimeoutAndLostConnectionAreRetriedLater)
{
    struct Case
    {
        std::exception_ptr failure;
        std::int64_t delayMs;
    };
    for (const Case& retry : {Case{std::make_exception_ptr(TimeoutException("hub slow")), 1000},
                              Case{std::make_exception_ptr(TransportException("hub gone")), 5000}})
    {
        // Both cases share one session, so the sizes are relative: the timeout case goes from 0 to
        // 1 to 2, the transport case from 2 to 3 to 4.
        const std::size_t before = Routed().size();
        FailNext({retry.failure});
        LogCapture capture;
        Send({Update(2)});
        EXPECT_TRUE(
            capture.Contains(LogLevel::Warning, "Failed to handle a remote update due to: "));
        // Stops one millisecond short, at 999 or 4999, to show that the retry does not come early.
        // It then succeeds, since the script is empty, and leaves no further retry to disturb the
        // next case.
        world.system().AdvanceTime(retry.delayMs - 1);
        EXPECT_EQ(before + 1, Routed().size());
        world.system().AdvanceTime(1);
        EXPECT_EQ(before + 2, Routed().size()) << retry.delayMs;
    }
}

TEST_F(UserSessionRoutingTest, RetryAfterLogoutEndsSilently)
{
    FailNext({std::make_exception_ptr(TimeoutException("hub slow"))});
    const std::size_t timers = world.system().PendingDelayedCount();
    Send({Update(8)});
    EXPECT_EQ(timers + 1, world.system().PendingDelayedCount());
    world.Call(&Auth::UserSession::Logout);
    world.system().AdvanceTime(1000);
    // The single entry is the first attempt. The retry's time has passed, yet no handler was
    // reached and, by the timer count below, no new retry was scheduled.
    EXPECT_THAT(Routed(), ElementsAre("principal/1"));
    EXPECT_EQ(timers, world.system().PendingDelayedCount());

    // Nobody is logged in: nothing is routed, nothing retried.
    Send({Update(2), Update(8)});
    EXPECT_EQ(1u, Routed().size());
}

// The access manager asks the session for principals' keys.
class UserSessionCryptoTest : public ::testing::Test
{
protected:
    // Ends with nobody logged in, which the first check of the administrator test needs.
    UserSessionCryptoTest()
    {
        rootId = world.InitRoot().id;
        aliceId = world.AddUser("alice", "Wonder-1and");
    }

    // Returns the ids for which the session handed out a key, in the session's order. Failures
    // inside the session surface here, so callers can test for them.
    std::vector<boost::uuids::uuid> CryptoIds(std::vector<boost::uuids::uuid> ids)
    {
        std::vector<boost::uuids::uuid> served;
        world.Inside([&](ProbedUserSession& session) {
            for (const auto& [id, key] : session.GetCryptoStores(ids))
            {
                EXPECT_NE(nullptr, key);
                served.push_back(id);
            }
        });
        return served;
    }

    UserSessionWorld world;
    boost::uuids::uuid rootId{};
    boost::uuids::uuid aliceId{};
    // Freshly generated, so it belongs to no principal of the world.
    const boost::uuids::uuid unknownId = GenerateRandomUuid();
};

TEST_F(UserSessionCryptoTest, AdministratorGetsEveryKnownPrincipalsKey)
{
    // Being logged out is refused even for an empty list; once logged in, the same call returns an
    // empty result.
    EXPECT_THROW(CryptoIds({}), LoggedOutUserException);
    world.Login("root", UserSessionWorld::RootPassword);
    EXPECT_TRUE(CryptoIds({}).empty());
    // An unknown principal is left out; the others keep their order.
    EXPECT_THAT(CryptoIds({aliceId, unknownId, rootId}), ElementsAre(aliceId, rootId));
}

TEST_F(UserSessionCryptoTest, UserGetsOnlyItsOwnKey)
{
    world.Login("alice", "Wonder-1and");
    EXPECT_THAT(CryptoIds({aliceId}), ElementsAre(aliceId));
    // One foreign id fails the whole request; the user's own key is not served as a partial
    // answer.
    EXPECT_EQ("The user doesn't have access to this operation!", ThrownMessage<UserException>([&] {
                  CryptoIds({aliceId, rootId});
              }));
}

TEST(UserSessionActorTest, UnsupportedVersionFailsConstruction)
{
    UserSessionWorld world;
    UserSessionActorParams params = world.params;
    for (const FilespaceVersion version :
         {FilespaceVersion(FilespaceVersion::Latest.GetValue() + 1), FilespaceVersion(0xFFFF)})
    {
        params.filespaceVersion = version;
        // The version is checked in the constructor, so the actor is built directly here, without
        // being started in the actor system.
        EXPECT_EQ(
            "Unable to construct keystack from filespace version",
            ThrownMessage<FilespaceVersionException>([&] { UserSessionActor session(params); }))
            << version.GetValue();
    }
}

TEST(UserSessionActorTest, PasswordRulesComeOnlyFromTheirOwnSection)
{
    UserSessionWorld world;
    // A rule of 20 characters under sections that differ by letter case or a byte more.
    world.Call(&Config::Configurable::Reconfigure,
               Config::SettingList{Config::Setting("passwordcomplexity.MinimumLength", 20u),
                                   Config::Setting("PasswordComplexityX.MinimumLength", 20u)});
    // Settings of a foreign section are ignored without a trace: they are neither taken into the
    // configuration nor reported in its status.
    EXPECT_TRUE(world.Call(&Config::Configurable::GetEffectiveConfig).empty());
    EXPECT_TRUE(world.Call(&Config::Configurable::GetConfigStatus).empty());

    world.Call(&Config::Configurable::Reconfigure,
               Config::SettingList{Config::Setting("PasswordComplexity.MinimumLength", 20u)});
    // 14 characters: enough under the default rules, not under the applied one.
    EXPECT_THROW(world.InitRoot(UserSessionWorld::RootPassword), InvalidArgumentException);
}

} // namespace UserSessionActorTestLocal
