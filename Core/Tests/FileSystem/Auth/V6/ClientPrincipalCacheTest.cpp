/*
 * Checks the client-side copy of principal and membership records against a mock principal
 * service: when it loads, what it holds afterwards, and which state each operation leaves behind.
 * The fixture fills the mock directly, builds the cache on a remote that counts, delays or fails
 * calls, and runs cache work on an actor's fiber, where a load can be suspended. Tests then
 * compare three things: the cache state, the number of remote calls by operation, and the copy's
 * records as sorted text. The clock is virtual, so a delayed answer arrives when a test advances
 * the time.
 */
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMock.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMockControl.h"
#include "FileSystem/Auth/V6/PrincipalServiceWorld.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientPrincipalCacheTestLocal {
namespace {

using namespace Auth::V6;
using State = ClientPrincipalCache::State;

// The seed goes into the first byte, so ids sort by seed. The expected record lists below rely on
// this: Id(1) alice comes before Id(2) bob and Id(3) staff.
boost::uuids::uuid Id(std::uint8_t seed)
{
    // The braces zero the bytes that are not set below, which makes equal seeds give equal ids.
    boost::uuids::uuid id{};
    id.data[0] = seed;
    id.data[15] = 0x5A;
    return id;
}

// Every record of the copy as "key -> value" text, in key order.
std::vector<std::string> Contents(ClientPrincipalCache& cache)
{
    std::vector<std::string> records;
    // The empty tuple sorts before every other key and a tuple holding the maximum element after
    // them, so the range covers the whole copy, principals and memberships alike.
    for (auto it = cache.GetIterator(
             KeyRangeQuery::FromRange(TupleRange(Tuple(), MakeTuple(TupleElement::Max()))));
         it->IsValid(); it->MoveNext())
    {
        records.push_back(it->GetKey().ToString() + " -> " + it->GetValue().ToString());
    }
    return records;
}

// Must keep the same format as Contents, since the tests compare the two as strings.
std::string Text(const KeyValue& record)
{
    return record.key.ToString() + " -> " + record.value.ToString();
}

// Starts every test with three principals and two memberships at the service and an empty, not yet
// loaded cache. Tests script the remote through `delayed` and change the service behind the
// cache's back through `inner`.
class ClientPrincipalCacheTest : public ::testing::Test
{
protected:
    ClientPrincipalCacheTest()
    {
        cache = std::make_unique<ClientPrincipalCache>(remote, records);
        // The login name decides what ListLoginItems answers: for alice that is her own record,
        // staff, and her membership in it, but neither bob nor his membership.
        ActorsTest::Call(system, inner, &PrincipalManagerProxyMockControl::SetLoginName,
                         std::string("alice"));

        alice = Principal(Id(1), "alice", Auth::UserPrincipalType);
        bob = Principal(Id(2), "bob", Auth::UserPrincipalType);
        staff = Principal(Id(3), "staff", Auth::GroupPrincipalType);
        // The member's id comes first in the key and the group's second, so Id(1), Id(3) reads as
        // alice in staff.
        aliceInStaff =
            KeyValue(records->MakeMembershipKey(Id(1), Id(3)), MakeTuple(std::string("member")));
        bobInStaff =
            KeyValue(records->MakeMembershipKey(Id(2), Id(3)), MakeTuple(std::string("member")));
        for (const KeyValue* principal : {&alice, &bob, &staff})
        {
            // Goes to `inner` and not to `remote`, so the set-up does not show up in Calls(): the
            // first step of the load test expects an empty map. The SCRAM record stored along with
            // each principal is not part of the listings the cache loads.
            ActorsTest::Call(
                system, inner, &RemotePrincipalManager::CreatePrincipal,
                ConstKeyValue{principal->key, principal->value},
                ConstKeyValue{records->MakeScramKey(records->GetPrincipalRecordId(principal->key)),
                              MakeTuple(std::string("scram"))},
                NodeId(0));
        }
        for (const KeyValue* membership : {&aliceInStaff, &bobInStaff})
        {
            ActorsTest::Call(system, inner, &RemotePrincipalManager::AddMembership,
                             ConstKeyValue{membership->key, membership->value}, NodeId(0));
        }
    }

    KeyValue Principal(const boost::uuids::uuid& id, const std::string& name,
                       Auth::PrincipalType type) const
    {
        return KeyValue(
            records->MakePrincipalKey(id),
            records->MakePrincipalRecordValue(name, PrincipalCryptoData(), Tuple(), type, ""));
    }

    // Runs `work(cache)` on the host actor's fiber; the future holds its result or failure.
    template <typename Work>
    auto Start(Work work) -> std::future<std::invoke_result_t<Work, ClientPrincipalCache&>>
    {
        // The work is captured by value because it may still be suspended on the fiber after Start
        // has returned.
        return world.Start([this, work] { return work(*cache); });
    }

    // Start, then runs the actors until idle; the work must be done by then.
    template <typename Work>
    auto Run(Work work) -> std::invoke_result_t<Work, ClientPrincipalCache&>
    {
        return world.Run([this, work] { return work(*cache); });
    }

    // The remote calls made so far, by operation.
    std::map<std::string, int> Calls() const { return world.Calls(); }

    // Declared first because the references below bind to its members and the cache uses its
    // actors. Members are destroyed in reverse order, so the cache goes before the world does.
    AuthV6Test::PrincipalServiceWorld world;
    TestActorSystem& system = world.system;
    std::shared_ptr<PrincipalKeyValueHelper> records = std::make_shared<PrincipalKeyValueHelper>();
    ActorRef& inner = world.inner;
    ActorRef& remote = world.remote;
    // A reference to the pointer, not a copy of it, so it follows whatever the world stores there.
    AuthV6Test::DelayedPrincipalManager*& delayed = world.delayed;
    std::unique_ptr<ClientPrincipalCache> cache;

    KeyValue alice;
    KeyValue bob;
    KeyValue staff;
    KeyValue aliceInStaff;
    KeyValue bobInStaff;
};

TEST_F(ClientPrincipalCacheTest, LoadsOnDemandAndOnlyWhenNeeded)
{
    const std::vector<std::string> everything = {Text(alice), Text(bob), Text(staff),
                                                 Text(aliceInStaff), Text(bobInStaff)};
    // The login name's own record, its memberships and their groups, as the hub answers.
    const std::vector<std::string> loginItems = {Text(alice), Text(staff), Text(aliceInStaff)};
    // One row of a running scenario: the action is applied to the cache as the previous row left
    // it, so the rows cannot be reordered or run alone.
    struct Step
    {
        std::string what;
        std::function<void(ClientPrincipalCache&)> action;
        State state;
        // Remote calls so far, in total.
        std::map<std::string, int> calls;
        std::vector<std::string> contents;
    };
    // The totals show which checks reach the service. CheckUnlockable makes no call when the cache
    // is Unlockable or Loaded, and does not take a Loaded cache back to Unlockable. Invalidate
    // keeps the records but makes the next CheckLoaded list again, so ListPrincipals goes from 1
    // to 2. Reset also drops the records, and the login items are then fetched a second time.
    const std::vector<Step> steps = {
        {"new", [](ClientPrincipalCache&) {}, State::NotLoaded, {}, {}},
        {"login items",
         [](ClientPrincipalCache& c) { c.CheckUnlockable(); },
         State::Unlockable,
         {{"ListLoginItems", 1}},
         loginItems},
        {"login items again",
         [](ClientPrincipalCache& c) { c.CheckUnlockable(); },
         State::Unlockable,
         {{"ListLoginItems", 1}},
         loginItems},
        {"full load replaces them",
         [](ClientPrincipalCache& c) { c.CheckLoaded(); },
         State::Loaded,
         {{"ListLoginItems", 1}, {"ListPrincipals", 1}, {"ListMemberships", 1}},
         everything},
        {"loaded twice",
         [](ClientPrincipalCache& c) { c.CheckLoaded(); },
         State::Loaded,
         {{"ListLoginItems", 1}, {"ListPrincipals", 1}, {"ListMemberships", 1}},
         everything},
        {"login items once loaded",
         [](ClientPrincipalCache& c) { c.CheckUnlockable(); },
         State::Loaded,
         {{"ListLoginItems", 1}, {"ListPrincipals", 1}, {"ListMemberships", 1}},
         everything},
        {"invalidated",
         [](ClientPrincipalCache& c) { c.Invalidate(); },
         State::Invalidated,
         {{"ListLoginItems", 1}, {"ListPrincipals", 1}, {"ListMemberships", 1}},
         everything},
        {"reloaded",
         [](ClientPrincipalCache& c) { c.CheckLoaded(); },
         State::Loaded,
         {{"ListLoginItems", 1}, {"ListPrincipals", 2}, {"ListMemberships", 2}},
         everything},
        {"reset",
         [](ClientPrincipalCache& c) { c.Reset(); },
         State::NotLoaded,
         {{"ListLoginItems", 1}, {"ListPrincipals", 2}, {"ListMemberships", 2}},
         {}},
        {"login items after reset",
         [](ClientPrincipalCache& c) { c.CheckUnlockable(); },
         State::Unlockable,
         {{"ListLoginItems", 2}, {"ListPrincipals", 2}, {"ListMemberships", 2}},
         loginItems},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        Run(step.action);
        EXPECT_EQ(cache->GetState(), step.state);
        EXPECT_EQ(Calls(), step.calls);
        EXPECT_EQ(Contents(*cache), step.contents);
    }
}

// The scripted answer differs from what the mock would give for alice: the user is bob, and alice
// comes as the extra principal. A record that was skipped, or taken from elsewhere, would
// therefore show.
TEST_F(ClientPrincipalCacheTest, LoginItemsLoadStoresEveryRecordOfTheAnswer)
{
    RemotePrincipalManager::ListLoginItemsResponse answer;
    answer.user = bob;
    answer.groups = {staff};
    answer.memberships = {bobInStaff};
    answer.extraPrincipal = alice;
    delayed->loginItems = answer;
    Run([](ClientPrincipalCache& c) { c.CheckUnlockable(); });
    EXPECT_EQ(cache->GetState(), State::Unlockable);
    // The order is that of the keys, not of the answer: alice is listed first although she was the
    // extra principal.
    EXPECT_EQ(Contents(*cache),
              (std::vector<std::string>{Text(alice), Text(bob), Text(staff), Text(bobInStaff)}));

    // Without user and extra principal only the pairs are stored.
    answer.user.reset();
    answer.extraPrincipal.reset();
    delayed->loginItems = answer;
    Run([](ClientPrincipalCache& c) {
        // Without the reset the cache would still be Unlockable, and the check would return
        // without asking for the changed answer.
        c.Reset();
        c.CheckUnlockable();
    });
    EXPECT_EQ(Contents(*cache), (std::vector<std::string>{Text(staff), Text(bobInStaff)}));
}

// An empty answer has to count as a completed load, and it has to replace the old records. The
// first load puts five records into the copy so that leftovers would be noticed.
TEST_F(ClientPrincipalCacheTest, EmptyListingsStillLoad)
{
    Run([](ClientPrincipalCache& c) { c.CheckLoaded(); });
    for (const KeyValue* membership : {&aliceInStaff, &bobInStaff})
    {
        // Removed at the mock directly, so the cache does not learn of it and still holds all five
        // records until it is invalidated.
        ActorsTest::Call(system, inner, &RemotePrincipalManager::RemoveMembership,
                         ConstTuple(membership->key), NodeId(0));
    }
    for (const KeyValue* principal : {&alice, &bob, &staff})
    {
        ActorsTest::Call(system, inner, &RemotePrincipalManager::DeletePrincipal,
                         ConstTuple(principal->key), NodeId(0));
    }
    Run([](ClientPrincipalCache& c) {
        c.Invalidate();
        c.CheckLoaded();
    });
    EXPECT_EQ(cache->GetState(), State::Loaded);
    EXPECT_TRUE(Contents(*cache).empty());
}

// What happens to a load that waits for its listings while another operation of the actor runs.
TEST_F(ClientPrincipalCacheTest, OperationDuringASuspendedLoad)
{
    // `meanwhile` runs on the same actor while the load waits; `end` is the state once the load
    // has finished.
    struct Case
    {
        std::string what;
        std::function<void(ClientPrincipalCache&)> meanwhile;
        State end;
    };
    const std::vector<Case> cases = {
        {"invalidation wins over the load", [](ClientPrincipalCache& c) { c.Invalidate(); },
         State::Invalidated},
        {"a reset does not stop the load", [](ClientPrincipalCache& c) { c.Reset(); },
         State::Loaded},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        // The first case leaves the cache Invalidated with five records. Both cases have to start
        // from an empty copy that needs a load, or the count of records at the end would prove
        // nothing.
        Run([](ClientPrincipalCache& c) {
            c.Invalidate();
            c.Reset();
        });
        delayed->delayMs = 100;
        auto load = Start([](ClientPrincipalCache& c) { c.CheckLoaded(); });
        // Idle here means that the load waits for its delayed answer: the virtual clock has not
        // moved, so the future must still be unfinished.
        system.RunUntilIdle();
        ASSERT_EQ(load.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(cache->GetState(), State::Loading);

        // Run expects its work to be done once the actors are idle. That holds although answers
        // are still delayed, because neither Invalidate nor Reset calls the service.
        Run(test.meanwhile);
        // Goes past the delay of 100 so that the listings arrive and the load can finish.
        system.AdvanceTime(200);
        ASSERT_EQ(load.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // Rethrows a failure of the load: the caller that waited must get a normal return even
        // when the cache was invalidated in the meantime.
        load.get();
        EXPECT_EQ(cache->GetState(), test.end);
        // The load's records are stored either way.
        EXPECT_EQ(Contents(*cache).size(), 5u);
        // Later loads go through Run, which does not advance the clock, so a remaining delay would
        // leave them unfinished.
        delayed->delayMs = 0;
    }

    // The invalidated cache loads again on the next check.
    Run([](ClientPrincipalCache& c) {
        c.Invalidate();
        c.CheckLoaded();
    });
    EXPECT_EQ(cache->GetState(), State::Loaded);
}

TEST_F(ClientPrincipalCacheTest, FailedLoadKeepsTheCopyAndLoadsAgain)
{
    // Gives the copy three records first, so that the test can tell a kept copy from an empty one.
    Run([](ClientPrincipalCache& c) { c.CheckUnlockable(); });
    // The failure hits one load only: nothing clears it here, and the next CheckLoaded succeeds.
    delayed->failure = std::make_exception_ptr(TransportException("connection lost"));
    EXPECT_EQ(ThrownMessage<TransportException>(
                  [&] { Run([](ClientPrincipalCache& c) { c.CheckLoaded(); }); }),
              "connection lost");
    // The state stays at Loading after the failure. That does not block the cache: the next
    // CheckLoaded starts a new load instead of waiting for the old one.
    EXPECT_EQ(cache->GetState(), State::Loading);
    EXPECT_EQ(Contents(*cache),
              (std::vector<std::string>{Text(alice), Text(staff), Text(aliceInStaff)}));

    Run([](ClientPrincipalCache& c) { c.CheckLoaded(); });
    EXPECT_EQ(cache->GetState(), State::Loaded);
    // One call from the failed load and one from the successful one; a failed call is counted too.
    EXPECT_EQ(Calls().at("ListPrincipals"), 2);
}

// Execute runs the remote step, then the local one, and turns failures into a state, an exception
// and a log line. Each case makes one of the two steps fail, or neither.
TEST_F(ClientPrincipalCacheTest, ExecuteOutcomes)
{
    enum class Thrown
    {
        Nothing,
        Timeout,
        Transport,
        User,
    };
    struct Case
    {
        std::string what;
        std::function<void()> remote;
        std::function<void()> local;
        Thrown thrown;
        std::string message;
        State state;
        std::string logged;
    };
    const auto nothing = [] {};
    // A refusal is a definite answer from the service, so the copy stays Loaded and nothing is
    // logged. After a time-out or a lost connection the outcome at the service is unknown, and
    // after a local failure the service has a change that the copy may lack, so these invalidate.
    // The local failure also reaches the caller under a general message; its own text, "store
    // full", appears in the log alone.
    const std::vector<Case> cases = {
        {"success", nothing, nothing, Thrown::Nothing, "", State::Loaded, ""},
        {"time-out", [] { THROW_EXCEPTION(TimeoutException("too slow")); }, nothing,
         Thrown::Timeout, "too slow", State::Invalidated,
         "Principal operation timed out: too slow"},
        {"lost connection", [] { THROW_EXCEPTION(TransportException("gone")); }, nothing,
         Thrown::Transport, "gone", State::Invalidated,
         "Principal operation failed because of lost connection: gone"},
        {"refusal", [] { THROW_EXCEPTION(UserException("no such group")); }, nothing, Thrown::User,
         "no such group", State::Loaded, ""},
        {"local failure", nothing, [] { throw std::runtime_error("store full"); }, Thrown::User,
         "Principal operation failed!", State::Invalidated,
         "Principal operation failed: store full"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        // Reloads after a case that invalidated the cache, so that each case starts from Loaded
        // and the state checked below is its own result.
        Run([](ClientPrincipalCache& c) { c.CheckLoaded(); });
        bool localRan = false;
        // Created after the load and anew for each case, so it holds just the errors logged by
        // this Execute.
        LogCapture log("ClientPrincipalCache", LogLevel::Error);
        const auto execute = [&] {
            Run([&](ClientPrincipalCache& c) {
                c.Execute(test.remote, [&] {
                    localRan = true;
                    test.local();
                });
            });
        };
        // The expected exception type is a template argument and cannot come from the table as a
        // value, hence one branch per type.
        switch (test.thrown)
        {
        case Thrown::Nothing:
            execute();
            break;
        case Thrown::Timeout:
            EXPECT_EQ(ThrownMessage<TimeoutException>(execute), test.message);
            break;
        case Thrown::Transport:
            EXPECT_EQ(ThrownMessage<TransportException>(execute), test.message);
            break;
        case Thrown::User:
            EXPECT_EQ(ThrownMessage<UserException>(execute), test.message);
            break;
        }
        // The local step must run only after the remote one succeeded. That is so for the success
        // case and for the local failure, where it is the local step itself that throws.
        EXPECT_EQ(localRan, test.thrown == Thrown::Nothing || test.what == "local failure");
        EXPECT_EQ(cache->GetState(), test.state);
        const auto logged = log.GetRecords();
        if (test.logged.empty())
        {
            EXPECT_TRUE(logged.empty());
        }
        else
        {
            // Has to stop the test on a mismatch, since the next lines index the first record.
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].text, test.logged);
            EXPECT_EQ(logged[0].level, LogLevel::Error);
        }
    }
}

TEST_F(ClientPrincipalCacheTest, ChangesGoToTheServiceFirstAndThenToTheCopy)
{
    Run([](ClientPrincipalCache& c) { c.CheckLoaded(); });
    const KeyValue carol = Principal(Id(4), "carol", Auth::UserPrincipalType);
    const KeyValue carolScram(records->MakeScramKey(Id(4)), MakeTuple(std::string("scram")));

    // A refused check sends nothing.
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  // Alice is already in the loaded copy, so the cache can refuse without asking
                  // the service.
                  Run([&](ClientPrincipalCache& c) {
                      c.CreatePrincipal({alice.key, alice.value}, {}, 0);
                  });
              }),
              "Expected principal to not exist: " + alice.key.ToString());
    // Uses count because the operation has no entry in the map before its first call, where at()
    // would throw.
    EXPECT_EQ(Calls().count("CreatePrincipal"), 0u);

    // The service keeps the SCRAM record, the copy does not.
    Run([&](ClientPrincipalCache& c) {
        c.CreatePrincipal({carol.key, carol.value}, {carolScram.key, carolScram.value}, 7);
    });
    EXPECT_EQ(Calls().at("CreatePrincipal"), 1);
    EXPECT_EQ(cache->GetState(), State::Loaded);
    const auto copy = Contents(*cache);
    EXPECT_NE(std::find(copy.begin(), copy.end(), Text(carol)), copy.end());
    EXPECT_EQ(std::find(copy.begin(), copy.end(), Text(carolScram)), copy.end());

    // Deleting a group takes its memberships out of the copy.
    Run([&](ClientPrincipalCache& c) { c.DeletePrincipal(staff.key, 0); });
    // Six records become three: staff goes, and with it the memberships of alice and bob.
    EXPECT_EQ(Contents(*cache), (std::vector<std::string>{Text(alice), Text(bob), Text(carol)}));

    // A change that times out at the service leaves the copy alone and invalidates it.
    delayed->failure = std::make_exception_ptr(TimeoutException("I/O timeout."));
    // The remote step fails before the local one runs, so the new membership does not get into the
    // copy.
    EXPECT_EQ(ThrownMessage<TimeoutException>([&] {
                  Run([&](ClientPrincipalCache& c) {
                      c.AddMembership(
                          {records->MakeMembershipKey(Id(4), Id(2)), MakeTuple(std::string("m"))},
                          0);
                  });
              }),
              "I/O timeout.");
    // After a time-out the service may or may not have applied the change, so the copy can no
    // longer count as current.
    EXPECT_EQ(cache->GetState(), State::Invalidated);
    EXPECT_EQ(Contents(*cache), (std::vector<std::string>{Text(alice), Text(bob), Text(carol)}));
}

TEST_F(ClientPrincipalCacheTest, DebugConditionTimesTheLoginItemsOut)
{
    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition("TimeoutListLoginItems");
    // A shared_ptr calls its deleter even when it holds a null pointer, so this clears the
    // condition on every way out of the test. The manager is shared by the process, and a
    // condition left set would reach later tests.
    const auto reset = std::shared_ptr<void>(nullptr, [](void*) {
        DebugPointManager::Instance().ResetCondition("TimeoutListLoginItems");
    });
    EXPECT_EQ(ThrownMessage<TimeoutException>(
                  [&] { Run([](ClientPrincipalCache& c) { c.CheckUnlockable(); }); }),
              "I/O timeout.");
    EXPECT_EQ(cache->GetState(), State::Loading);
    // The time-out is raised before the request is sent, so the service sees no call, while the
    // state has already moved to Loading.
    EXPECT_EQ(Calls().count("ListLoginItems"), 0u);
}

} // namespace
} // namespace ClientPrincipalCacheTestLocal
