#include "Support/Hub/HubSnapshotService.h"

#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/SnapshotService/SnapshotProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubSnapshotServiceTestLocal {
namespace {

using ServiceTest::FailureOf;
using ServiceTest::OnVirtualClock;
using ListFuture = std::future<SnapshotList>;

// A request without payload or session token from a new proxy, the actors run until idle.
std::future<std::uint64_t> StartBareCall(TestActorSystem& system, const ActorRef& service)
{
    const ActorRef probe = system.CreateActorOf(system.GetDefaultDispatcher(), "Probe", [service] {
        return std::make_unique<OnVirtualClock<ServiceTest::ProbeProxy>>(service, ActorRef(),
                                                                         ActorRef());
    });
    system.RunUntilIdle();
    std::future<std::uint64_t> bare =
        ActorsTest::SendCall(0, probe, &ServiceTest::Probe::Call, std::int64_t{5000});
    system.RunUntilIdle();
    return bare;
}

// The in-process hub on the direct road (wire mode) and the client's snapshot proxy, whose
// session holds a token of the hub's (sessions are not open).
class HubSnapshotServiceTest : public ::testing::Test
{
protected:
    HubSnapshotServiceTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        service = system.GetActor(hub->DirectAddress(HubTest::SnapshotServiceName));
        proxy = MakeProxy("SnapshotProxy", hub->Sessions().Open("alice", options.filespaceId));
    }

    ~HubSnapshotServiceTest() override { hub.reset(); }

    // A snapshot proxy whose session holds the token (none when empty).
    ActorRef MakeProxy(const std::string& name, const std::string& token)
    {
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), name + "Session",
                                 [] { return std::make_unique<ServerSessionStandIn>(); });
        system.RunUntilIdle();
        ActorsTest::RunInActor<ServerSessionStandIn>(
            system, session, [token](ServerSessionStandIn& s) { s.SetSessionToken(token); });
        const ActorRef made =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, [this, session] {
                return std::make_unique<OnVirtualClock<SnapshotProxy>>(service, session);
            });
        system.RunUntilIdle();
        return made;
    }

    template <typename Method, typename... Args>
    ListFuture Start(const ActorRef& to, Method method, Args... args)
    {
        ListFuture future = ActorsTest::SendCall(0, to, method, args...);
        system.RunUntilIdle();
        return future;
    }

    SnapshotList Create(const std::string& name)
    {
        return Start(proxy, &SnapshotManagerBase::CreateSnapshot, name).get();
    }
    SnapshotList Delete(std::uint32_t id)
    {
        return Start(proxy, &SnapshotManagerBase::DeleteSnapshot, id).get();
    }
    SnapshotList List() { return Start(proxy, &SnapshotManagerBase::ListSnapshots).get(); }

    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    ActorRef service;
    ActorRef proxy;
};

TEST_F(HubSnapshotServiceTest, CreatesDeletesAndListsWithTheWholeListInEveryAnswer)
{
    EXPECT_TRUE(List().empty());

    const std::int64_t firstTime = hub->Clock().NowMicroseconds();
    const SnapshotList one = Create("daily");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, 1u);
    EXPECT_EQ(one[0].state, SnapshotState::Valid);
    EXPECT_EQ(one[0].name, "daily");
    EXPECT_EQ(one[0].version,
              VersionVector{Version(0, static_cast<std::uint64_t>(firstTime / 1000))});
    EXPECT_EQ(one[0].creationTime, static_cast<std::uint64_t>(firstTime) * 1000);

    // The hub's time moves on with the clock: a later snapshot is taken at a later time.
    system.AdvanceTime(5000);
    const SnapshotList two = Create("");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], one[0]);
    EXPECT_EQ(two[1].id, 2u);
    EXPECT_EQ(two[1].name, "");
    EXPECT_EQ(two[1].creationTime, one[0].creationTime + 5000ull * 1000 * 1000);
    EXPECT_TRUE(one[0].version < two[1].version);

    // A deletion marks the snapshot and keeps it listed; the next id is never one given before.
    const SnapshotList deleted = Delete(1);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].state, SnapshotState::Deleted);
    EXPECT_EQ(deleted[1], two[1]);
    EXPECT_EQ(Delete(1), deleted);
    EXPECT_EQ(Create("third").back().id, 3u);
    EXPECT_EQ(List().size(), 3u);

    // The list belongs to the hub, not to its services.
    hub->RestartServices();
    system.RunUntilIdle();
    const SnapshotList after = List();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].id, 1u);
    EXPECT_EQ(after[2].id, 3u);
}

TEST_F(HubSnapshotServiceTest, BadRequestsAreRefusedAndChangeNothing)
{
    Create("kept");

    // An id the hub never gave.
    ListFuture unknown = Start(proxy, &SnapshotManagerBase::DeleteSnapshot, std::uint32_t{9});
    EXPECT_EQ(FailureOf<InvalidArgumentException>(unknown), "No snapshot 9");

    // A request without the snapshot payload.
    // Refused before its payload is looked at: the session rule comes first.
    std::future<std::uint64_t> bare = StartBareCall(system, service);
    EXPECT_FALSE(FailureOf<UnauthorizedException>(bare).empty());

    // A session the hub does not know.
    const ActorRef stranger = MakeProxy("Stranger", "00");
    ListFuture refused = Start(stranger, &SnapshotManagerBase::CreateSnapshot, std::string("x"));
    EXPECT_FALSE(FailureOf<UnauthorizedException>(refused).empty());

    const SnapshotList list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "kept");
    EXPECT_EQ(list[0].state, SnapshotState::Valid);
}

TEST(HubSnapshotOpenSessionTest, RequestWithoutThePayloadIsRefused)
{
    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    options.openSession = true;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    TestHub hub(options, system);
    hub.AttachDirect(system, true);
    const ActorRef service = system.GetActor(hub.DirectAddress(HubTest::SnapshotServiceName));
    std::future<std::uint64_t> bare = StartBareCall(system, service);
    EXPECT_EQ(FailureOf<InvalidArgumentException>(bare), "No snapshot request type in the call");
    EXPECT_TRUE(hub.Snapshots().List().empty());
}

} // namespace
} // namespace HubSnapshotServiceTestLocal
