#include "Support/Hub/HubFileLocks.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/ConstBoxedValue.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubFileLocksTestLocal {
namespace {

using KeyRangeLocking::LockType;
using ServiceTest::FailureOf;

constexpr std::uint8_t CR = 1;
constexpr std::uint8_t CW = 2;
constexpr std::uint8_t PR = 3;
constexpr std::uint8_t PW = 4;
constexpr std::uint8_t EX = 5;

// A client lock as the client sends it: a file, whole or [first, last].
struct Lock
{
    FileId file;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
};

FileId File(std::uint64_t counter)
{
    return FileId(NodeId(9), counter);
}

Lock Whole(std::uint64_t counter)
{
    return {File(counter), std::nullopt};
}

Lock Range(std::uint64_t counter, std::uint64_t first, std::uint64_t last)
{
    return {File(counter), std::make_pair(first, last)};
}

// The tuples of the lock procedures, built by hand from their published layout.
Tuple ClientLockTuple(const Lock& lock)
{
    return lock.range ? MakeTuple(lock.file, lock.range->first, lock.range->second)
                      : MakeTuple(lock.file);
}

Tuple TypedLockTuple(const Lock& lock, std::uint8_t type)
{
    return lock.range
               ? MakeTuple(std::uint8_t{2}, lock.file, type, lock.range->first, lock.range->second)
               : MakeTuple(std::uint8_t{1}, lock.file, type);
}

Tuple LockFilesArgs(std::uint32_t node, const Lock& lock, const std::vector<Lock>& prelocks,
                    std::uint8_t type)
{
    Tuple list;
    for (const Lock& prelock : prelocks)
    {
        list.Append(TupleElement::FromConstTuple(ClientLockTuple(prelock)));
    }
    return MakeTuple(ClientLockTuple(lock), list, node, type, std::uint8_t{1});
}

Tuple TypedList(const std::vector<std::pair<Lock, std::uint8_t>>& locks)
{
    Tuple list;
    for (const auto& [lock, type] : locks)
    {
        list.Append(TupleElement::FromConstTuple(TypedLockTuple(lock, type)));
    }
    return list;
}

ConstTuple Sub(const ConstTuple& tuple, std::uint64_t index)
{
    return ConstTuple(tuple.Get(index).AsMemRange());
}

// The in-process hub on the direct road (wire mode) and, per node, a session of its own and the
// real "RemoteKeystore" proxy; every call goes through SyncStore::InvokeStageProc.
class HubFileLocksTest : public ::testing::Test
{
protected:
    HubFileLocksTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        const ActorRef service = system.GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
        for (const std::uint32_t node : {1u, 2u})
        {
            const std::string token = hub->Sessions().Open("alice", options.filespaceId);
            const ActorRef session = system.CreateActorOf(
                system.GetDefaultDispatcher(), "Session-" + std::to_string(node), [token] {
                    auto standIn = std::make_unique<ServerSessionStandIn>();
                    standIn->SetSessionToken(token);
                    return standIn;
                });
            proxies[node] = system.CreateActorOf(
                system.GetDefaultDispatcher(), "RemoteKeystore-" + std::to_string(node),
                [service, session] {
                    return std::make_unique<ServiceTest::OnVirtualClock<MetaStoreProxy>>(
                        service, session, session, 5);
                });
        }
        system.RunUntilIdle();
    }

    ~HubFileLocksTest() override { hub.reset(); }

    std::future<StageProcResult> Start(std::uint32_t asking, const std::string& procedure,
                                       const Tuple& args)
    {
        std::future<StageProcResult> future = ActorsTest::SendCall(
            0, proxies[asking], &SyncStore::InvokeStageProc, ProcParams(procedure, args, Tuple()));
        system.RunUntilIdle();
        return future;
    }
    Tuple Call(std::uint32_t asking, const std::string& procedure, const Tuple& args)
    {
        return Start(asking, procedure, args).get().result;
    }

    // The grants of one "LockFiles": the requested lock first, then each prelock.
    std::vector<bool> LockFiles(std::uint32_t node, const Lock& lock,
                                const std::vector<Lock>& prelocks, std::uint8_t type)
    {
        const Tuple result = Call(node, "LockFiles", LockFilesArgs(node, lock, prelocks, type));
        std::vector<bool> grants;
        const ConstTuple main = Sub(result, 0);
        EXPECT_EQ(Sub(main, 0).Compare(ClientLockTuple(lock)), 0);
        grants.push_back(main.Get(1).GetWord() != 0);
        const ConstTuple items = Sub(result, 1);
        EXPECT_EQ(items.Count(), prelocks.size());
        for (std::uint64_t i = 0; i < items.Count(); ++i)
        {
            const ConstTuple item = Sub(items, i);
            EXPECT_EQ(Sub(item, 0).Compare(ClientLockTuple(prelocks[i])), 0);
            grants.push_back(item.Get(1).GetWord() != 0);
        }
        return grants;
    }
    bool LockOne(std::uint32_t node, const Lock& lock, std::uint8_t type)
    {
        return LockFiles(node, lock, {}, type).front();
    }

    // The counters of the files "RenewFileLocks" names for the node.
    std::vector<std::uint64_t> Renew(std::uint32_t node)
    {
        const Tuple result = Call(node, "RenewFileLocks", MakeTuple(node));
        const ConstTuple files = Sub(result, 0);
        std::vector<std::uint64_t> named;
        for (std::uint64_t i = 0; i < files.Count(); ++i)
        {
            named.push_back(files.Get(i).AsFileId().GetCounter());
        }
        return named;
    }

    // The "ListFileLocks" records as "<key> -> <type> <lease end minus the hub's time now>".
    std::vector<std::string> List(std::uint8_t policy = 1)
    {
        StageProcResult answer = Start(1, "ListFileLocks", MakeTuple(policy)).get();
        const std::int64_t nowMs = hub->Clock().NowMicroseconds() / 1000;
        std::vector<std::string> records;
        for (const StageKeyRangeData& data : answer.data)
        {
            for (StageIterator* record = data.GetData(); record->IsValid(); record->MoveNext())
            {
                const ConstTuple value = record->GetValue().GetValue();
                records.push_back(
                    record->GetKey().GetKey().ToString() + " -> " +
                    std::to_string(value.Get(0).GetWord()) + " " +
                    std::to_string(static_cast<std::int64_t>(value.Get(1).GetWord()) - nowMs));
            }
        }
        return records;
    }

    std::string Command(const std::string& line)
    {
        return HubTest::HubCommands(*hub).Execute(line);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    std::map<std::uint32_t, ActorRef> proxies;
};

// Another node's lock refuses a request exactly where 38.101's table marks the pair and the two
// targets overlap; whole-file and range targets never meet.
TEST_F(HubFileLocksTest, GrantsAndRefusalsFollowTheTypeTableAndTheOverlaps)
{
    // Rows: requested type, columns: held type, ConcurrentRead to Exclusive.
    const bool conflict[5][5] = {{false, false, false, false, true},
                                 {false, false, true, true, true},
                                 {false, true, false, true, true},
                                 {false, true, true, true, true},
                                 {true, true, true, true, true}};
    std::uint64_t counter = 100;
    for (std::uint8_t requested = CR; requested <= EX; ++requested)
    {
        for (std::uint8_t held = CR; held <= EX; ++held)
        {
            SCOPED_TRACE("requested " + std::to_string(requested) + " held " +
                         std::to_string(held));
            ++counter;
            ASSERT_TRUE(LockOne(2, Whole(counter), held));
            EXPECT_EQ(LockOne(1, Whole(counter), requested), !conflict[requested - 1][held - 1]);
            // The same pair on byte ranges sharing one byte.
            ASSERT_TRUE(LockOne(2, Range(counter, 10, 20), held));
            EXPECT_EQ(LockOne(1, Range(counter, 20, 30), requested),
                      !conflict[requested - 1][held - 1]);
        }
    }

    ASSERT_TRUE(LockOne(2, Range(1, 10, 20), EX));
    struct Case
    {
        const char* name;
        Lock lock;
        bool granted;
    };
    const std::vector<Case> cases = {
        {"inside", Range(1, 12, 14), false},
        {"around", Range(1, 0, 100), false},
        {"sharing the first byte", Range(1, 5, 10), false},
        {"just after", Range(1, 21, 30), true},
        {"just before", Range(1, 0, 9), true},
        {"the whole file", Whole(1), true},
        {"another file", Range(2, 10, 20), true},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LockOne(1, row.lock, EX), row.granted);
    }
    // Node 1 holds the whole file now: a range of the same file is still free for node 2.
    EXPECT_TRUE(LockOne(2, Range(1, 40, 50), EX));
    EXPECT_FALSE(LockOne(2, Whole(1), CR));
}

// The requested lock and each prelock are decided one by one at the requested type; the node's
// own locks never keep it out and a grant never lowers what it holds.
TEST_F(HubFileLocksTest, PrelocksAreDecidedOneByOne)
{
    ASSERT_TRUE(LockOne(2, Whole(2), EX));
    ASSERT_TRUE(LockOne(2, Whole(4), PR));
    EXPECT_EQ(LockFiles(1, Whole(1), {Whole(2), Whole(3), Whole(4), Whole(3)}, PW),
              (std::vector<bool>{true, false, true, false, true}));
    // The requested lock refused, its prelocks granted.
    EXPECT_EQ(LockFiles(1, Whole(2), {Whole(5), Whole(6)}, CR),
              (std::vector<bool>{false, true, true}));
    // An empty prelock list is answered with an empty sub-tuple.
    EXPECT_EQ(LockFiles(1, Whole(7), {}, CW), std::vector<bool>{true});

    EXPECT_TRUE(LockOne(1, Whole(1), EX));
    EXPECT_EQ(hub->FileLocks().HeldBy(1, {File(1), std::nullopt}), LockType::Exclusive);
    EXPECT_TRUE(LockOne(1, Whole(1), CR));
    EXPECT_EQ(hub->FileLocks().HeldBy(1, {File(1), std::nullopt}), LockType::Exclusive);
    EXPECT_EQ(hub->FileLocks().HeldBy(1, {File(4), std::nullopt}), LockType::Nil);
    EXPECT_EQ(hub->FileLocks().HeldBy(1, {File(3), std::nullopt}), LockType::ProtectedWrite);
}

// A refusal marks the file for the nodes whose locks refused it, "RenewFileLocks" answers the
// marks once, and "contend" marks a file for all its holders.
TEST_F(HubFileLocksTest, ContentionMarksAreAnsweredByRenewalAndCleared)
{
    ASSERT_TRUE(LockOne(2, Whole(1), PW));
    ASSERT_TRUE(LockOne(2, Range(3, 0, 9), EX));
    ASSERT_TRUE(LockOne(1, Whole(2), CR));
    ASSERT_TRUE(LockOne(2, Whole(2), CR));
    EXPECT_FALSE(LockOne(1, Whole(1), PR));
    EXPECT_FALSE(LockOne(1, Range(3, 5, 5), CR));
    EXPECT_TRUE(Renew(1).empty());
    EXPECT_EQ(Renew(2), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_TRUE(Renew(2).empty());

    EXPECT_EQ(Command("contend 9:2"), "OK");
    EXPECT_EQ(Renew(1), std::vector<std::uint64_t>{2});
    EXPECT_EQ(Renew(2), std::vector<std::uint64_t>{2});
    EXPECT_EQ(Command("contend 9:77"), "OK");
    EXPECT_TRUE(Renew(2).empty());
    EXPECT_EQ(Command("contend").rfind("ERR ", 0), 0u);
    EXPECT_EQ(Command("contend 92").rfind("ERR ", 0), 0u);
}

// A node's locks live while its lease does, on the hub's clock; every call of the node extends
// the lease, whose length the test sets.
TEST_F(HubFileLocksTest, LocksLapseWhenTheLeaseRunsOut)
{
    ASSERT_TRUE(LockOne(2, Whole(1), EX));
    EXPECT_EQ(List(), std::vector<std::string>{"(1, 9:1, 2) -> 5 10000"});
    system.AdvanceTime(9000);
    EXPECT_TRUE(Renew(2).empty());
    system.AdvanceTime(9000);
    EXPECT_FALSE(LockOne(1, Whole(1), CR));
    EXPECT_EQ(List(), std::vector<std::string>{"(1, 9:1, 2) -> 5 1000"});
    system.AdvanceTime(1000);
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(LockOne(1, Whole(1), CR));
    // The lapsed node is told that its locks are gone, and its renewal gives it no new lease.
    const std::string lapsed = "Node 2 holds no file locks: its lease has ended";
    std::future<StageProcResult> refused = Start(2, "RenewFileLocks", MakeTuple(std::uint32_t{2}));
    EXPECT_EQ(FailureOf<InvalidStateException>(refused), lapsed);
    refused = Start(2, "RenewFileLocks", MakeTuple(std::uint32_t{2}));
    EXPECT_EQ(FailureOf<InvalidStateException>(refused), lapsed);
    // A lock taken again starts a new lease, without the marks of the old one.
    ASSERT_TRUE(LockOne(2, Whole(5), EX));
    EXPECT_TRUE(Renew(2).empty());

    hub->SetFileLockLease(std::chrono::milliseconds(3000));
    ASSERT_TRUE(LockOne(2, Whole(2), EX));
    system.AdvanceTime(2999);
    EXPECT_FALSE(LockOne(1, Whole(2), CR));
    system.AdvanceTime(1);
    EXPECT_TRUE(LockOne(1, Whole(2), CR));
}

// A node that held nothing when its lease ran out, or when it was dropped, lost nothing: the
// renewal after its next lock is answered, not refused as for a lost lease.
TEST_F(HubFileLocksTest, ANodeThatHeldNothingIsNotToldOfALoss)
{
    ASSERT_TRUE(LockOne(2, Whole(1), EX));
    Call(2, "UnlockFilesExact", MakeTuple(std::uint32_t{2}, TypedList({{Whole(1), EX}})));
    system.AdvanceTime(11000);
    ASSERT_TRUE(LockOne(2, Whole(1), EX));
    EXPECT_TRUE(Renew(2).empty());

    Call(2, "UnlockFilesExact", MakeTuple(std::uint32_t{2}, TypedList({{Whole(1), EX}})));
    EXPECT_EQ(Command("kill-node 2"), "OK");
    ASSERT_TRUE(LockOne(2, Whole(1), EX));
    EXPECT_TRUE(Renew(2).empty());
}

// Only a lock of exactly that target and type is unlocked or demoted, and a demotion never
// raises a lock.
TEST_F(HubFileLocksTest, UnlockAndDemoteActOnExactMatchesOnly)
{
    ASSERT_TRUE(LockOne(1, Whole(1), PW));
    ASSERT_TRUE(LockOne(1, Range(1, 0, 9), CW));
    const std::uint32_t node = 1;
    const auto unlock = [&](std::vector<std::pair<Lock, std::uint8_t>> locks) {
        Call(1, "UnlockFilesExact", MakeTuple(node, TypedList(locks)));
    };
    const auto demote = [&](std::vector<std::pair<Lock, std::uint8_t>> locks, std::uint8_t to) {
        Call(1, "DemoteFileLocksExact", MakeTuple(node, TypedList(locks), to));
    };
    const std::vector<std::string> both = {"(1, 9:1, 1) -> 4 10000",
                                           "(2, 9:1, 1, 0, 9) -> 2 10000"};
    unlock({{Whole(1), PR}, {Range(1, 0, 10), CW}, {Range(1, 1, 9), CW}, {Whole(2), PW}});
    demote({{Whole(1), EX}, {Range(1, 0, 9), CR}}, CR);
    EXPECT_EQ(List(), both);
    demote({{Whole(1), PW}}, PR);
    EXPECT_EQ(List().front(), "(1, 9:1, 1) -> 3 10000");
    // Node 2 may take a ConcurrentRead now; a "demotion" to Exclusive raises nothing.
    demote({{Whole(1), PR}}, EX);
    EXPECT_EQ(List().front(), "(1, 9:1, 1) -> 3 10000");
    unlock({{Range(1, 0, 9), CW}, {Whole(1), PR}});
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(LockOne(2, Whole(1), EX));
}

// "UnlockHost" and the kill-node injection drop a node's locks; "ListFileLocks" lists whole-file
// records, and ranges with the extended policy; hold-lock records a lock whatever others hold.
TEST_F(HubFileLocksTest, UnlockHostListingAndInjections)
{
    ASSERT_TRUE(LockOne(1, Whole(1), PR));
    ASSERT_TRUE(LockOne(2, Whole(1), PR));
    ASSERT_TRUE(LockOne(2, Range(2, 4, 8), EX));
    EXPECT_EQ(Command("hold-lock 3 9:1 5"), "OK");
    EXPECT_EQ(Command("hold-lock 3 9:2[0,3] 1"), "OK");
    EXPECT_EQ(List(0), (std::vector<std::string>{"(1, 9:1, 1) -> 3 10000", "(1, 9:1, 2) -> 3 10000",
                                                 "(1, 9:1, 3) -> 5 10000"}));
    EXPECT_EQ(List(1),
              (std::vector<std::string>{"(1, 9:1, 1) -> 3 10000", "(1, 9:1, 2) -> 3 10000",
                                        "(1, 9:1, 3) -> 5 10000", "(2, 9:2, 2, 4, 8) -> 5 10000",
                                        "(2, 9:2, 3, 0, 3) -> 1 10000"}));

    EXPECT_TRUE(Call(2, "UnlockHost", MakeTuple(std::uint32_t{2})).IsEmpty());
    EXPECT_EQ(List(1), (std::vector<std::string>{"(1, 9:1, 1) -> 3 10000", "(1, 9:1, 3) -> 5 10000",
                                                 "(2, 9:2, 3, 0, 3) -> 1 10000"}));
    EXPECT_EQ(Command("kill-node 3"), "OK");
    EXPECT_EQ(List(1), std::vector<std::string>{"(1, 9:1, 1) -> 3 10000"});

    for (const char* bad :
         {"hold-lock 3 9:1", "hold-lock 3 9:1 6", "hold-lock 3 9:1 0", "hold-lock x 9:1 5",
          "hold-lock 3 9:1[4,3] 5", "hold-lock 3 9:1[4 5", "hold-lock 3 91 5"})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Command(bad).rfind("ERR ", 0), 0u);
    }
    EXPECT_EQ(List(1), std::vector<std::string>{"(1, 9:1, 1) -> 3 10000"});

    // A killed node is told at its next renewal that its locks are gone, even when a lock it took
    // since started a new lease; once told, it renews as before.
    EXPECT_EQ(Command("kill-node 1"), "OK");
    EXPECT_TRUE(List(1).empty());
    ASSERT_TRUE(LockOne(1, Whole(4), PW));
    std::future<StageProcResult> killed = Start(1, "RenewFileLocks", MakeTuple(std::uint32_t{1}));
    EXPECT_EQ(FailureOf<InvalidStateException>(killed),
              "Node 1 holds no file locks: its lease has ended");
    EXPECT_TRUE(Renew(1).empty());
}

// Parameters that are not exactly their procedure's are type 4, a node other than the session's
// is type 6; neither changes anything.
TEST_F(HubFileLocksTest, MalformedParametersAndForeignNodesAreRefused)
{
    ASSERT_TRUE(LockOne(1, Whole(1), PW));
    ASSERT_TRUE(LockOne(2, Whole(2), PW));
    const std::uint32_t one = 1;
    // A uint32 element cut after its first byte.
    Tuple truncated;
    truncated.Assign(ConstTuple(std::string("\x03\x01", 2)));
    const Tuple whole = ClientLockTuple(Whole(3));
    struct Case
    {
        const char* name;
        const char* procedure;
        Tuple args;
    };
    const std::vector<Case> malformed = {
        {"LockFiles without its flag", "LockFiles",
         MakeTuple(whole, Tuple(), one, std::uint8_t{PW})},
        {"LockFiles with flag 0", "LockFiles",
         MakeTuple(whole, Tuple(), one, std::uint8_t{PW}, std::uint8_t{0})},
        {"type 0", "LockFiles", LockFilesArgs(1, Whole(3), {}, 0)},
        {"type 6", "LockFiles", LockFilesArgs(1, Whole(3), {}, 6)},
        {"a two-element client lock", "LockFiles",
         MakeTuple(MakeTuple(File(3), std::uint64_t{1}), Tuple(), one, std::uint8_t{PW},
                   std::uint8_t{1})},
        {"a range ending before it begins", "LockFiles", LockFilesArgs(1, Range(3, 9, 8), {}, PW)},
        {"a bad prelock", "LockFiles",
         MakeTuple(whole, MakeTuple(MakeTuple(std::uint64_t{3})), one, std::uint8_t{PW},
                   std::uint8_t{1})},
        {"the node as uint64", "LockFiles",
         MakeTuple(whole, Tuple(), std::uint64_t{1}, std::uint8_t{PW}, std::uint8_t{1})},
        {"the lock not a sub-tuple", "LockFiles",
         MakeTuple(File(3), Tuple(), one, std::uint8_t{PW}, std::uint8_t{1})},
        {"UnlockHost without its node", "UnlockHost", Tuple()},
        {"RenewFileLocks with two elements", "RenewFileLocks", MakeTuple(one, one)},
        {"a typed lock of kind 1 with five elements", "UnlockFilesExact",
         MakeTuple(one, MakeTuple(MakeTuple(std::uint8_t{1}, File(1), std::uint8_t{PW},
                                            std::uint64_t{0}, std::uint64_t{9})))},
        {"a typed lock of kind 3", "UnlockFilesExact",
         MakeTuple(one, MakeTuple(MakeTuple(std::uint8_t{3}, File(1), std::uint8_t{PW})))},
        {"a demotion without its type", "DemoteFileLocksExact",
         MakeTuple(one, TypedList({{Whole(1), PW}}))},
        {"ListFileLocks without its policy", "ListFileLocks", Tuple()},
        {"bytes that are no tuple", "UnlockHost", truncated},
    };
    for (const Case& bad : malformed)
    {
        SCOPED_TRACE(bad.name);
        std::future<StageProcResult> answer = Start(1, bad.procedure, bad.args);
        EXPECT_EQ(FailureOf<InvalidArgumentException>(answer).rfind("Malformed ", 0), 0u);
    }

    const std::uint32_t two = 2;
    const std::vector<Case> foreign = {
        {"LockFiles", "LockFiles", LockFilesArgs(2, Whole(3), {}, EX)},
        {"UnlockHost", "UnlockHost", MakeTuple(two)},
        {"RenewFileLocks", "RenewFileLocks", MakeTuple(two)},
        {"UnlockFilesExact", "UnlockFilesExact", MakeTuple(two, TypedList({{Whole(2), PW}}))},
        {"DemoteFileLocksExact", "DemoteFileLocksExact",
         MakeTuple(two, TypedList({{Whole(2), PW}}), std::uint8_t{CR})},
    };
    for (const Case& bad : foreign)
    {
        SCOPED_TRACE(bad.name);
        std::future<StageProcResult> answer = Start(1, bad.procedure, bad.args);
        EXPECT_EQ(FailureOf<UnauthorizedException>(answer), "The session belongs to node 1, not 2");
    }
    EXPECT_EQ(List(),
              (std::vector<std::string>{"(1, 9:1, 1) -> 4 10000", "(1, 9:2, 2) -> 4 10000"}));
}

// The hub's process takes the lease on its command line and the injections on its input.
TEST(HubFileLocksProcessTest, TheProcessTakesTheLeaseOptionAndTheInjections)
{
    ScratchFolder folder;
    const HubTestCertificates certificates("hub");
    TestHubOptions options;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    options.fileLockLease = std::chrono::milliseconds(1500);
    TestHubProcess hub(options, certificates.Hub());
    EXPECT_EQ(hub.Command("hold-lock 2 9:1[0,9] 5"), "OK");
    EXPECT_EQ(hub.Command("contend 9:1"), "OK");
    EXPECT_EQ(hub.Command("kill-node 2"), "OK");
    EXPECT_EQ(hub.Command("hold-lock 2 9:1 9").rfind("ERR ", 0), 0u);
}

} // namespace
} // namespace HubFileLocksTestLocal
