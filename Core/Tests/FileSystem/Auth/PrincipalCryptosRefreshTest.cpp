#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/IdServiceActorTestSupport.h"
#include "FileSystem/Auth/UserSession/CryptoChangeObservable.h"
#include "Platform/Unix/ProcessTermination.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

namespace PrincipalCryptosRefreshTestLocal {

using namespace IdServiceTest;

const boost::uuids::uuid groupA = Uuid("a0000000-0000-0000-0000-00000000000a");
const boost::uuids::uuid groupB = Uuid("b0000000-0000-0000-0000-00000000000b");
const boost::uuids::uuid groupC = Uuid("c0000000-0000-0000-0000-00000000000c");

std::set<boost::uuids::uuid> Ids(const Auth::PrincipalCryptoMap& cryptos)
{
    std::set<boost::uuids::uuid> ids;
    for (const auto& [id, crypto] : cryptos)
    {
        ids.insert(id);
    }
    return ids;
}

// A logged-in world whose observer is registered.
struct RefreshWorld
{
    RefreshWorld()
    {
        world.ScriptLogin("fs-token", IdWorld::Principal({}));
        world.Login();
        world.Call(&Auth::CryptoChangeObservable::RegisterCryptoChangeObserver,
                   std::shared_ptr<ActorRefBase>(world.observer));
    }

    void Refresh(const Auth::CurrentPrincipal& reply)
    {
        world.script->fetchCurrentPrincipal.Then(reply);
        world.system.AdvanceTime(20000);
    }

    Auth::PrincipalCryptoMap Cryptos() { return world.Call(&Auth::IdService::GetPrincipalCryptos); }

    IdWorld world;
};

// A key that decrypts and loads: key `index` encrypted for the user's key.
Auth::GroupCrypto Group(const boost::uuids::uuid& id, int index)
{
    return Auth::GroupCrypto{id, {ChainLink(*Key(0).helper, Key(index).der)}};
}

// A link encrypted for a key that is not the user's: it does not open.
Auth::GroupCrypto Unopenable(const boost::uuids::uuid& id)
{
    return Auth::GroupCrypto{id, {ChainLink(*Key(2).helper, Key(1).der)}};
}

} // namespace PrincipalCryptosRefreshTestLocal

using namespace PrincipalCryptosRefreshTestLocal;

TEST(PrincipalCryptosRefreshTest, MapFollowsTheRepliesAndObserversHearOnlyOfChanges)
{
    RefreshWorld refresh;
    IdWorld& world = refresh.world;
    const auto user = Ids(refresh.Cryptos());
    ASSERT_EQ(std::set<boost::uuids::uuid>{userPrincipal}, user);

    // A group opened through a two-link chain (user -> key 1 -> key 2), one with
    // an empty chain.
    const Auth::GroupCrypto twoLinks{
        groupB, {ChainLink(*Key(0).helper, Key(1).der), ChainLink(*Key(1).helper, Key(2).der)}};
    LogCapture capture;
    refresh.Refresh(IdWorld::Principal({Group(groupA, 1), twoLinks, {groupC, {}}}));
    auto cryptos = refresh.Cryptos();
    EXPECT_EQ((std::set<boost::uuids::uuid>{userPrincipal, groupA, groupB}), Ids(cryptos));
    EXPECT_EQ(Key(2).pem,
              std::dynamic_pointer_cast<RSACryptoHelper>(cryptos.at(groupB))->ExportKeys().second);
    ASSERT_EQ(1u, world.notifications->size());
    EXPECT_EQ(3u, world.notifications->back().size());
    EXPECT_TRUE(capture.GetRecords().empty() ||
                !capture.Contains(LogLevel::Warning, "Unable to decrypt group key"));

    // The same groups again, group A with another chain: nothing changes, nobody
    // is told.
    const auto groupACrypto = cryptos.at(groupA);
    refresh.Refresh(IdWorld::Principal({Group(groupA, 3), twoLinks}));
    EXPECT_EQ(groupACrypto, refresh.Cryptos().at(groupA));
    EXPECT_EQ(1u, world.notifications->size());

    // Group B is gone and group C's chain does not open: it gets no entry and a
    // warning.
    refresh.Refresh(IdWorld::Principal({Group(groupA, 1), Unopenable(groupC)}));
    EXPECT_EQ((std::set<boost::uuids::uuid>{userPrincipal, groupA}), Ids(refresh.Cryptos()));
    ASSERT_EQ(2u, world.notifications->size());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Unable to decrypt group key for " +
                                                        boost::uuids::to_string(groupC)));

    // No groups at all: only the user's own entry stays.
    refresh.Refresh(IdWorld::Principal({}));
    EXPECT_EQ(std::set<boost::uuids::uuid>{userPrincipal}, Ids(refresh.Cryptos()));
    EXPECT_EQ(3u, world.notifications->size());
    EXPECT_EQ(nullptr, world.Call(&Auth::IdService::GetAdminCrypto));
}

TEST(PrincipalCryptosRefreshTest, AdminChainFailureAbortsTheRefreshAndTellsNobody)
{
    RefreshWorld refresh;
    IdWorld& world = refresh.world;
    refresh.Refresh(IdWorld::Principal({Group(Auth::AdminGroupPrincipalId, 1)}, true));
    ASSERT_NE(nullptr, world.Call(&Auth::IdService::GetAdminCrypto));
    ASSERT_EQ(1u, world.notifications->size());

    // The admin group is no longer listed; when it comes back, its chain must
    // open again.
    refresh.Refresh(IdWorld::Principal({}, true));
    ASSERT_EQ(nullptr, world.Call(&Auth::IdService::GetAdminCrypto));
    ASSERT_EQ(2u, world.notifications->size());

    LogCapture capture;
    refresh.Refresh(
        IdWorld::Principal({Unopenable(Auth::AdminGroupPrincipalId), Group(groupA, 1)}, false));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Unable to decrypt admin key: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Crypto fetch failed: Hmm, that didn't work. "
                                                    "Please check your username / password. "
                                                    "Retrying after 20 seconds."));
    EXPECT_EQ(std::set<boost::uuids::uuid>{userPrincipal}, Ids(refresh.Cryptos()));
    EXPECT_EQ(2u, world.notifications->size());
    // What the refresh learnt before the failure stays: the admin flag of the
    // reply.
    EXPECT_FALSE(world.Call(&Auth::IdService::GetLoginEnvironment).isAdmin);
    // The chain goes on.
    EXPECT_EQ(1u, world.system.PendingDelayedCount());
}

TEST(PrincipalCryptosRefreshTest, ThreeUnauthorizedRefreshesInARowEndTheProcess)
{
    std::vector<ProcessTerminationRequest> requests;
    const ScopedProcessTerminationHandler handler(
        [&requests](const ProcessTerminationRequest& request) { requests.push_back(request); });
    RefreshWorld refresh;
    IdWorld& world = refresh.world;
    world.script->fetchCurrentPrincipal.ThenFail(UnauthorizedException("token revoked"))
        .ThenFail(UnauthorizedException("token revoked"))
        .Then(IdWorld::Principal({}))
        .ThenFail(UnauthorizedException("token revoked"))
        .ThenFail(UnauthorizedException("token revoked"))
        .ThenFail(UnauthorizedException("member removed"));

    LogCapture capture;
    const std::vector<std::string> warnings{
        "Unauthorized crypto refresh. Retrying after 20 seconds. Number of "
        "retries left: 2",
        "Unauthorized crypto refresh. Retrying after 20 seconds. Number of "
        "retries left: 1"};
    for (int refreshNumber = 1; refreshNumber <= 5; ++refreshNumber)
    {
        world.system.AdvanceTime(20000);
        EXPECT_TRUE(requests.empty()) << "after refresh " << refreshNumber;
        EXPECT_EQ(1u, world.system.PendingDelayedCount());
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, warnings[0]));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, warnings[1]));

    world.system.AdvanceTime(20000);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(ProcessTerminationRequest::Kind::Signal, requests[0].kind);
    EXPECT_EQ(SIGTERM, requests[0].code);
    EXPECT_EQ("member removed", requests[0].reason);
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Unauthorized crypto refresh. member removed"));
    // No refresh follows.
    EXPECT_EQ(0u, world.system.PendingDelayedCount());
    world.system.AdvanceTime(60000);
    EXPECT_EQ(7u, world.CallCount("FetchCurrentPrincipal"));
}

TEST(PrincipalCryptosRefreshTest, DebugConditionsShortenTheIntervalAndTheRetries)
{
    DebugPointManager::Enable();
    auto& registry = DebugPointManager::Instance();
    EXPECT_EQ(20, Auth::IdServiceActor::GetCryptoRefreshInterval());
    EXPECT_EQ(3, Auth::IdServiceActor::GetUnauthorizedRetryCount());

    registry.SetCondition("IdServiceActor.PrincipalCryptoRefreshInterval");
    registry.SetCondition("IdServiceActor.CryptoUnauthorizedCounter");
    EXPECT_EQ(1, Auth::IdServiceActor::GetUnauthorizedRetryCount());
    {
        RefreshWorld refresh;
        refresh.world.script->fetchCurrentPrincipal.Always(IdWorld::Principal({}));
        const std::size_t before = refresh.world.CallCount("FetchCurrentPrincipal");
        refresh.world.system.AdvanceTime(3000);
        EXPECT_EQ(before + 3, refresh.world.CallCount("FetchCurrentPrincipal"));
    }
    registry.ResetCondition("IdServiceActor.PrincipalCryptoRefreshInterval");
    registry.ResetCondition("IdServiceActor.CryptoUnauthorizedCounter");
    EXPECT_EQ(20, Auth::IdServiceActor::GetCryptoRefreshInterval());
    EXPECT_EQ(3, Auth::IdServiceActor::GetUnauthorizedRetryCount());
}
