#include "Support/Hub/HubKeyRangeLockService.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "KeyRangeLocking/KeyRangeLockingProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyRangeLockRawProxy.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubKeyRangeLockServiceTestLocal {
namespace {

using KeyRangeLocking::KeyRangeLockingBase;
using KeyRangeLocking::LockParams;
using KeyRangeLocking::LockRangeParams;
using KeyRangeLocking::LockResult;
using KeyRangeLocking::LockType;
using ServiceTest::FailureOf;
using ServiceTest::OnVirtualClock;

TupleRange Keys(std::uint64_t begin, std::uint64_t end)
{
    return TupleRange(MakeTuple(begin), MakeTuple(end));
}

std::string Bytes(const Tuple& key)
{
    return std::string(key.GetData(), key.GetSize());
}

LockRangeParams Claim(std::uint32_t node, LockType type, std::uint64_t begin, std::uint64_t end,
                      std::uint64_t lockId = 0)
{
    return {{node, lockId}, type, Keys(begin, end), 60};
}

// The in-process hub on the direct road (wire mode) and one key-range locking proxy per node,
// each with a session of its own whose token the hub gave.
class HubKeyRangeLockServiceTest : public ::testing::Test
{
protected:
    HubKeyRangeLockServiceTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        service = system.GetActor(hub->DirectAddress(HubTest::KeyRangeLockingServiceName));
        for (const std::uint32_t node : {1u, 2u})
        {
            sessions[node] = MakeSession("node-" + std::to_string(node),
                                         hub->Sessions().Open("alice", options.filespaceId));
            const ActorRef session = sessions[node];
            proxies[node] = system.CreateActorOf(
                system.GetDefaultDispatcher(), "Locking-" + std::to_string(node), [this, session] {
                    return std::make_unique<OnVirtualClock<KeyRangeLocking::KeyRangeLockingProxy>>(
                        service, session);
                });
        }
        system.RunUntilIdle();
    }

    ~HubKeyRangeLockServiceTest() override { hub.reset(); }

    ActorRef MakeSession(const std::string& name, const std::string& token)
    {
        const ActorRef session = system.CreateActorOf(system.GetDefaultDispatcher(), name, [] {
            return std::make_unique<ServerSessionStandIn>();
        });
        system.RunUntilIdle();
        ActorsTest::RunInActor<ServerSessionStandIn>(
            system, session, [token](ServerSessionStandIn& s) { s.SetSessionToken(token); });
        return session;
    }

    std::future<LockResult> StartLock(std::uint32_t node, std::vector<LockRangeParams> ranges)
    {
        std::future<LockResult> future = ActorsTest::SendCall(
            5, proxies[node], &KeyRangeLockingBase::Lock, LockParams{std::move(ranges), 0, 0});
        system.RunUntilIdle();
        return future;
    }
    bool Lock(std::uint32_t node, std::vector<LockRangeParams> ranges)
    {
        return StartLock(node, std::move(ranges)).get().acquired;
    }
    template <typename Method, typename... Args>
    void Tell(std::uint32_t node, Method method, Args... args)
    {
        std::future<void> done = ActorsTest::SendCall(5, proxies[node], method, args...);
        system.RunUntilIdle();
        done.get();
    }
    // The claims as the hub lists them: owner, type and the keys' numbers.
    std::vector<std::string> Listed(std::uint32_t asking = 1)
    {
        std::future<std::vector<LockRangeParams>> future =
            ActorsTest::SendCall(5, proxies[asking], &KeyRangeLockingBase::ListLockedRanges);
        system.RunUntilIdle();
        std::vector<std::string> listed;
        for (const LockRangeParams& claim : future.get())
        {
            listed.push_back(std::to_string(claim.owner.nodeId) + "/" +
                             std::to_string(claim.owner.lockId) + " " +
                             std::to_string(static_cast<int>(claim.type)) + " [" +
                             std::to_string(claim.range.begin.Get(0).ScalarAsUint64()) + "," +
                             std::to_string(claim.range.end.Get(0).ScalarAsUint64()) + "]");
        }
        return listed;
    }

    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    ActorRef service;
    std::map<std::uint32_t, ActorRef> sessions;
    std::map<std::uint32_t, ActorRef> proxies;
};

TEST_F(HubKeyRangeLockServiceTest, ConflictingClaimsOfOtherOwnersAreRefusedWhole)
{
    ASSERT_TRUE(Lock(1, {Claim(1, LockType::Exclusive, 10, 20)}));
    // Sharing only a bound is intersecting.
    EXPECT_FALSE(Lock(2, {Claim(2, LockType::ConcurrentRead, 20, 30)}));
    // Whole or nothing: the free range of a refused request is not recorded.
    EXPECT_FALSE(
        Lock(2, {Claim(2, LockType::Exclusive, 40, 50), Claim(2, LockType::Exclusive, 5, 10)}));
    EXPECT_EQ(Listed(), std::vector<std::string>{"1/0 5 [10,20]"});
    // The holder's repeated request goes at once and is not recorded twice; another lock id of
    // the same node is another owner.
    EXPECT_TRUE(Lock(1, {Claim(1, LockType::Exclusive, 10, 20)}));
    EXPECT_FALSE(Lock(1, {Claim(1, LockType::ConcurrentRead, 15, 15, 7)}));
    // Disjoint ranges and compatible types go together; Nil records nothing.
    EXPECT_TRUE(
        Lock(2, {Claim(2, LockType::ConcurrentWrite, 21, 30), Claim(2, LockType::Nil, 10, 20)}));
    EXPECT_TRUE(Lock(1, {Claim(1, LockType::ConcurrentWrite, 25, 25)}));
    EXPECT_TRUE(Lock(1, {Claim(1, LockType::ConcurrentRead, 22, 22)}));
    EXPECT_FALSE(Lock(1, {Claim(1, LockType::ProtectedRead, 30, 40)}));
    EXPECT_EQ(Listed(2), (std::vector<std::string>{"1/0 1 [22,22]", "2/0 2 [21,30]",
                                                   "1/0 2 [25,25]", "1/0 5 [10,20]"}));

    // Releases: the owner's ranges, every claim of an owner, every claim of a node.
    Tell(1, KeyRangeLocking::UnlockRanges,
         std::vector<KeyRangeLocking::UnlockRangeParams>{{{1, 0}, Keys(25, 25)}});
    Tell(2, KeyRangeLocking::UnlockRanges,
         std::vector<KeyRangeLocking::UnlockRangeParams>{{{2, 0}, Keys(21, 30)}});
    EXPECT_EQ(Listed(), (std::vector<std::string>{"1/0 1 [22,22]", "1/0 5 [10,20]"}));
    ASSERT_TRUE(Lock(
        2, {Claim(2, LockType::Exclusive, 40, 50, 3), Claim(2, LockType::Exclusive, 60, 60, 4)}));
    Tell(2, KeyRangeLocking::UnlockOwner, KeyRangeLocking::LockOwner{2, 3});
    EXPECT_EQ(Listed(),
              (std::vector<std::string>{"1/0 1 [22,22]", "1/0 5 [10,20]", "2/4 5 [60,60]"}));
    Tell(1, KeyRangeLocking::UnlockNode, NodeId(1));
    EXPECT_EQ(Listed(), std::vector<std::string>{"2/4 5 [60,60]"});
    EXPECT_TRUE(Lock(2, {Claim(2, LockType::Exclusive, 10, 20)}));

    // The claims belong to the hub, not to its services; kill-node lapses a node's at once.
    hub->RestartServices();
    system.RunUntilIdle();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"2/4 5 [60,60]", "2/0 5 [10,20]"}));
    HubTest::HubCommands commands(*hub);
    EXPECT_EQ(commands.Execute("kill-node 2"), "OK");
    EXPECT_EQ(commands.Execute("kill-node").rfind("ERR ", 0), 0u);
    EXPECT_EQ(commands.Execute("kill-node x").rfind("ERR ", 0), 0u);
    EXPECT_TRUE(Listed().empty());
    // The killed node is told at its next renewal that its claims are gone, even when it was
    // granted one since; once told, it renews as before, and so does a node that lost nothing.
    ASSERT_TRUE(Lock(2, {Claim(2, LockType::Exclusive, 30, 30)}));
    std::future<void> refused =
        ActorsTest::SendCall(5, proxies[2], &KeyRangeLockingBase::RenewLock, NodeId(2));
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<InvalidStateWithErrorException>(refused),
              "Node 2 holds no locks: its claims have lapsed");
    Tell(2, &KeyRangeLockingBase::RenewLock, NodeId(2));
    Tell(1, &KeyRangeLockingBase::RenewLock, NodeId(1));
    EXPECT_TRUE(Lock(1, {Claim(1, LockType::Exclusive, 10, 20)}));
}

TEST_F(HubKeyRangeLockServiceTest, HoldLockKeysMakesAClaimThatRefusesOthersUntilKillNode)
{
    HubTest::HubCommands commands(*hub);
    ASSERT_EQ(commands.Execute("hold-lock 7 keys (12) (15, \"x\", 3:4, (1), __max__) 5"), "OK");
    // Bad commands answer ERR and hold nothing more.
    for (const char* bad :
         {"hold-lock 7 keys (12) 5", "hold-lock 7 keys (12 (13) 5", "hold-lock 7 keys (13) (12) 5",
          "hold-lock 7 keys (12) (13) 6", "hold-lock 7 keys (12) (13) 0",
          "hold-lock 7 keys (12) (13) 5 more", "hold-lock x keys (12) (13) 5",
          "hold-lock 7 keys (\"open) (13) 5", "hold-lock 7 keys (1:x) (13) 5"})
    {
        EXPECT_EQ(commands.Execute(bad).rfind("ERR ", 0), 0u) << bad;
    }
    EXPECT_EQ(Listed(), std::vector<std::string>{"7/0 5 [12,15]"});
    // The claim holds whatever others ask, its node's own included, until the node is killed.
    EXPECT_FALSE(Lock(1, {Claim(1, LockType::ConcurrentRead, 14, 14)}));
    EXPECT_TRUE(Lock(1, {Claim(1, LockType::ConcurrentRead, 16, 16)}));
    EXPECT_EQ(commands.Execute("kill-node 7"), "OK");
    EXPECT_TRUE(Lock(1, {Claim(1, LockType::Exclusive, 13, 13)}));
}

TEST_F(HubKeyRangeLockServiceTest, ClaimsNamingAnotherNodeThanTheSessionsAreRefused)
{
    ASSERT_TRUE(Lock(1, {Claim(1, LockType::Exclusive, 10, 20)}));

    // Node 2's session is bound by its first request; naming node 1 afterwards is type 6.
    ASSERT_TRUE(Lock(2, {Claim(2, LockType::ConcurrentRead, 30, 30)}));
    std::future<LockResult> foreign = StartLock(2, {Claim(1, LockType::Exclusive, 40, 40)});
    EXPECT_EQ(FailureOf<UnauthorizedException>(foreign), "The session belongs to node 2, not 1");
    std::future<LockResult> mixed = StartLock(
        2, {Claim(2, LockType::Exclusive, 50, 50), Claim(1, LockType::Exclusive, 60, 60)});
    EXPECT_EQ(FailureOf<UnauthorizedException>(mixed), "The session belongs to node 2, not 1");
    // The releases get no answer back, the renewal is refused; they must change nothing.
    Tell(2, KeyRangeLocking::UnlockNode, NodeId(1));
    Tell(2, KeyRangeLocking::UnlockOwner, KeyRangeLocking::LockOwner{1, 0});
    Tell(2, KeyRangeLocking::UnlockRanges,
         std::vector<KeyRangeLocking::UnlockRangeParams>{{{1, 0}, Keys(10, 20)}});
    EXPECT_THROW(Tell(2, &KeyRangeLockingBase::RenewLock, NodeId(1)), UnauthorizedException);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"2/0 1 [30,30]", "1/0 5 [10,20]"}));
}

TEST_F(HubKeyRangeLockServiceTest, BadPayloadsAreRefusedWithAClearErrorAndChangeNothing)
{
    ASSERT_TRUE(Lock(1, {Claim(1, LockType::Exclusive, 10, 20)}));
    const ActorRef session = sessions[1];
    const ActorRef raw =
        system.CreateActorOf(system.GetDefaultDispatcher(), "Raw", [this, session] {
            return std::make_unique<OnVirtualClock<HubTest::RawPayloadProxy>>(service, session);
        });
    system.RunUntilIdle();
    const std::string key5 = Bytes(MakeTuple(std::uint64_t{5}));
    const std::string key1 = Bytes(MakeTuple(std::uint64_t{1}));
    const auto field = [](char tag, const std::string& value) {
        return std::string(1, tag) + char(value.size()) + value;
    };
    // A LOCK of one range of node 1 with these fields.
    const auto lockOf = [&field](const std::string& range) {
        return std::string("\x08\x01", 2) + field('\x12', field('\x0A', range));
    };
    const std::string owner = field('\x0A', std::string("\x08\x01", 2));
    const std::string exclusive("\x10\x06", 2);
    struct Case
    {
        const char* name;
        std::string payload;
        const char* error;
    };
    const std::vector<Case> cases{
        {"LOCK without its payload", std::string("\x08\x01", 2),
         "A LOCK request needs its payload"},
        {"unknown lock type",
         lockOf(owner + std::string("\x10\x07", 2) + field('\x1A', key5) + field('\x22', key5)),
         "A lock range needs its owner and a known lock type"},
        {"no owner", lockOf(exclusive + field('\x1A', key5) + field('\x22', key5)),
         "A lock range needs its owner and a known lock type"},
        {"no end", lockOf(owner + exclusive + field('\x1A', key5)),
         "A range needs its begin and end keys"},
        {"end before begin", lockOf(owner + exclusive + field('\x1A', key5) + field('\x22', key1)),
         "A range ends before it begins"},
        {"no tuple", lockOf(owner + exclusive + field('\x1A', "\xFF\xFF") + field('\x22', key5)),
         "The begin key of a range is no tuple"},
    };
    for (const Case& bad : cases)
    {
        SCOPED_TRACE(bad.name);
        std::future<std::string> answer =
            ActorsTest::SendCall(5, raw, &HubTest::RawPayload::Call, std::uint32_t{106},
                                 bad.payload, std::int64_t{5000});
        system.RunUntilIdle();
        EXPECT_EQ(FailureOf<InvalidArgumentException>(answer), bad.error);
    }

    // Without its required type (absent, or a value the hub does not know) or with a cut
    // sub-message the envelope does not parse at the hub, which drops it: the call times out.
    const std::string valid = lockOf(owner + exclusive + field('\x1A', key5) + field('\x22', key5));
    std::vector<std::future<std::string>> unread;
    for (const std::string& payload : {std::string("\x12\x00", 2), std::string("\x08\x09", 2),
                                       valid.substr(0, valid.size() - 3)})
    {
        unread.push_back(ActorsTest::SendCall(5, raw, &HubTest::RawPayload::Call,
                                              std::uint32_t{106}, payload, std::int64_t{5000}));
    }
    system.RunUntilIdle();
    system.AdvanceTime(6000);
    for (std::future<std::string>& call : unread)
    {
        EXPECT_NE(FailureOf<TimeoutException>(call).find("timed out"), std::string::npos);
    }
    EXPECT_EQ(Listed(), std::vector<std::string>{"1/0 5 [10,20]"});

    // The valid form of the same request is granted.
    std::future<std::string> granted = ActorsTest::SendCall(
        5, raw, &HubTest::RawPayload::Call, std::uint32_t{106}, valid, std::int64_t{5000});
    system.RunUntilIdle();
    EXPECT_NO_THROW(granted.get());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"1/0 5 [10,20]", "1/0 5 [5,5]"}));
}

} // namespace
} // namespace HubKeyRangeLockServiceTestLocal
