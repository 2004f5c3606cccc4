/*
 * Runs the snapshot entry point against a world of fake services held by the fixture and checks
 * both its results and its side effects. A call passes the caller's proof to the session, then
 * does its work through the snapshot service or the schedule client, and a successful change ends
 * in a telemetry event. The tests therefore compare four traces after the calls: session checks,
 * service calls, store commits with their locks, and telemetry. Actors that hold their messages
 * stand in for single services to show that a missing answer ends in a time-out.
 */
#include "FileSystem/Client/Rest/Private/SnapshotEntryPoint.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/SnapshotManager/SnapshotAdminWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotEntryPointTestLocal {

namespace {

using SnapshotAdminTest::MakeSchedule;
using SnapshotAdminTest::SnapshotAdminWorld;

// Wraps a plain string as a workspace token proof. An empty string is allowed and gives an empty
// proof, which the refusal test relies on.
AuthorizationParams Token(const std::string& token)
{
    return WorkspaceTokenAuthorization{SecureString(token.begin(), token.end())};
}

// The capture comes first: the world's actors log from their threads as soon as they start.
class SnapshotEntryPointTest : protected LogCapturedFirst, public testing::Test
{
protected:
    // The events recorded once `count` arrived (or within 5 s): name and the data after the user
    // name and the time.
    std::vector<std::pair<std::string, std::string>> Events(std::size_t count)
    {
        std::vector<std::pair<std::string, std::string>> events;
        // Blocks until the events are in, since they reach the telemetry fake asynchronously. One
        // update can carry several records, hence the nested loop that flattens them in order of
        // arrival.
        for (const V6::TelemetryRecords& records : world.telemetry->AwaitUpdates(count))
        {
            for (const auto& [name, record] : records)
            {
                // Checked here and not returned, so every test that reads events also verifies
                // that they name the user. Both sides are compared in their tuple text form.
                EXPECT_EQ(record.Get(0).ToString(),
                          MakeTuple(std::string("alice")).Get(0).ToString());
                // Elements 0 and 1 are the user name and the time. The time differs on each run,
                // so it has to be dropped before events can be compared with fixed values.
                events.emplace_back(name, record.SubTuple(2).ToString());
            }
        }
        return events;
    }

    // Must stay declared before the entry point, which is built from its members and has to be
    // destroyed before them.
    SnapshotAdminWorld world;
    SnapshotEntryPoint entryPoint{world.userSession, world.telemetryClient, world.snapshotManager,
                                  world.MakeScheduleClient()};
    const AuthorizationParams admin = Token("admin-token");
};

TEST_F(SnapshotEntryPointTest, ListingSnapshotsNeedsNoProofAndReportsNothing)
{
    // Ids 3 then 2, with names "b" then "a", and one entry being deleted: sorting by id or name,
    // or filtering by state, would change what the assertions see.
    world.snapshots->answer = {SnapshotInfo{3, SnapshotState::Valid, "b", {}, 0, {}},
                               SnapshotInfo{2, SnapshotState::Deleting, "a", {}, 0, {}}};
    const SnapshotList listed = entryPoint.ListSnapshots();
    // As the service lists them: neither sorted nor filtered.
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].id, 3U);
    EXPECT_EQ(listed[1].state, SnapshotState::Deleting);
    EXPECT_EQ(world.session->Checks(), 0);
    EXPECT_TRUE(world.telemetry->Updates().empty());
}

TEST_F(SnapshotEntryPointTest, AServiceThatNeverAnswersFailsTheListingInBoundedTime)
{
    const ActorRef silent =
        world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "SilentSnapshots",
                                   [] { return std::make_unique<ActorsTest::HoldingActor>(); });
    // The last argument is the limit for an answer. It is short here so that the test ends
    // quickly, and it reappears as "50 ms" in the message.
    const SnapshotEntryPoint bounded(world.userSession, world.telemetryClient, silent,
                                     world.MakeScheduleClient(), std::chrono::milliseconds(50));
    const std::string expected = "The actor \"SilentSnapshots\" did not answer within 50 ms";
    EXPECT_EQ(ThrownMessage<TimeoutException>([&] { bounded.ListSnapshots(); }), expected);
}

TEST_F(SnapshotEntryPointTest, EachChangeReportsItsEventAfterTheWork)
{
    // The new snapshot is the last element of the returned list, and an empty name is accepted.
    EXPECT_EQ(entryPoint.CreateSnapshot(admin, "").back().name, "");
    entryPoint.DeleteSnapshot(admin, 7);
    entryPoint.CreateSchedule(admin, MakeSchedule("nightly", "1d"));
    EXPECT_EQ(entryPoint.ListSchedules(admin).size(), 1U);
    // The schedule was created as "nightly": labels match without regard to case, while the event
    // below repeats the spelling of the caller.
    entryPoint.DeleteSchedule(admin, "NightLY");

    // Only the two snapshot changes show up here; schedules go through the store, which is empty
    // again after the deletion.
    EXPECT_EQ(world.snapshots->Calls(),
              (std::vector<std::string>{"CreateSnapshot ", "DeleteSnapshot 7"}));
    EXPECT_TRUE(world.store->Schedules().empty());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CreateSnapshot", MakeTuple(std::string()).ToString()},
        {"DeleteSnapshot", MakeTuple(std::uint32_t{7}).ToString()},
        {"CreateSnapshotSchedule",
         MakeTuple(std::string("nightly"), std::uint64_t{60}, std::string("1d"), std::uint32_t{7})
             .ToString()},
        {"DeleteSnapshotSchedule", MakeTuple(std::string("NightLY")).ToString()},
    };
    // Four events for five operations, because listing the schedules is not reported. The order of
    // the events must be that of the calls.
    EXPECT_EQ(Events(expected.size()), expected);
    // One check for each of the five calls, the listing of schedules included: a proof accepted
    // once is not remembered for the next call.
    EXPECT_EQ(world.session->Checks(), 5);
}

// One operation that needs a proof, reduced to a common signature so that a test can run it
// against any entry point with any proof. The name only labels a failed expectation.
struct Operation
{
    std::string name;
    std::function<void(const SnapshotEntryPoint&, const AuthorizationParams&)> call;
};

const std::vector<Operation>& Operations()
{
    // Built once and kept for the whole process, so references to its elements stay valid after a
    // loop over it has ended. "kept" is the label that the refusal test creates beforehand.
    static const std::vector<Operation> operations = {
        {"ListSchedules", [](const auto& e, const auto& a) { e.ListSchedules(a); }},
        {"CreateSnapshot", [](const auto& e, const auto& a) { e.CreateSnapshot(a, "x"); }},
        {"DeleteSnapshot", [](const auto& e, const auto& a) { e.DeleteSnapshot(a, 1); }},
        {"CreateSchedule",
         [](const auto& e, const auto& a) { e.CreateSchedule(a, MakeSchedule("other")); }},
        {"DeleteSchedule", [](const auto& e, const auto& a) { e.DeleteSchedule(a, "kept"); }},
    };
    return operations;
}

TEST_F(SnapshotEntryPointTest, ARefusedProofStopsEveryOperationBeforeItsWork)
{
    // Gives DeleteSchedule something it could really delete, so that a deletion slipping past the
    // refusal would show as an additional commit.
    entryPoint.CreateSchedule(admin, MakeSchedule("kept"));
    const int commits = world.store->Commits();
    // Waits for the event of the schedule just created. Without the wait it could arrive later and
    // make the count at the end differ from this baseline.
    const std::size_t events = world.telemetry->AwaitUpdates(1).size();
    for (const Operation& operation : Operations())
    {
        // A token that is not the administrator's reaches the session and is refused there, which
        // gives a different exception type than the empty one below.
        EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                      [&] { operation.call(entryPoint, Token("member-token")); }),
                  "Admin access required")
            << operation.name;
        // An empty proof never reaches the session.
        EXPECT_EQ(ThrownMessage<WrongCredentialsException>(
                      [&] { operation.call(entryPoint, Token("")); }),
                  "Insufficient privileges!")
            << operation.name;
    }
    EXPECT_EQ(world.store->Commits(), commits);
    EXPECT_TRUE(world.snapshots->Calls().empty());
    EXPECT_EQ(world.telemetry->Updates().size(), events);
    // The list of locks is shared with the actors' threads and is read under its mutex. The single
    // lock comes from creating "kept"; the refused operations took none.
    const std::lock_guard lock(world.locking->mutex);
    EXPECT_EQ(world.locking->locks.size(), 1U);
}

TEST_F(SnapshotEntryPointTest, AFailedOperationReportsNothing)
{
    // Makes the snapshot fake fail, and the tests expect its text to arrive unchanged at the
    // caller as a ServiceException.
    world.snapshots->failure = "hub refused";
    EXPECT_EQ(ThrownMessage<ServiceException>([&] { entryPoint.CreateSnapshot(admin, "x"); }),
              "hub refused");
    EXPECT_EQ(ThrownMessage<ServiceException>([&] { entryPoint.DeleteSnapshot(admin, 7); }),
              "hub refused");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { entryPoint.DeleteSchedule(admin, "missing"); }),
              "Schedule with that label does not exist!");
    // From here the range lock is denied. This has to follow the deletion above, which is expected
    // to fail on the missing label and not on the lock.
    world.locking->grant = false;
    EXPECT_EQ(ThrownMessage<LockingException>(
                  [&] { entryPoint.CreateSchedule(admin, MakeSchedule("nightly")); }),
              "Failed to lock the schedules range!");
    EXPECT_TRUE(world.telemetry->Updates().empty());
}

// The reads before a change and the schedule listing, each in front of one actor that never
// answers: the operation fails in bounded time naming that actor, nothing is changed or
// reported, and the time-out is logged.
TEST_F(SnapshotEntryPointTest, AReadThatGetsNoAnswerFailsTheOperationInBoundedTime)
{
    const auto& dispatcher = world.system.GetDefaultDispatcher();
    const auto holding = [] { return std::make_unique<ActorsTest::HoldingActor>(); };
    const ActorRef silentSession = world.system.CreateActorOf(dispatcher, "SilentSession", holding);
    const ActorRef silentStore = world.system.CreateActorOf(dispatcher, "SilentStore", holding);
    constexpr std::chrono::milliseconds limit(50);
    // Only the session is replaced; the other services would answer, so a time-out here can come
    // from nothing but the proof.
    const SnapshotEntryPoint withoutSession(silentSession, world.telemetryClient,
                                            world.snapshotManager, world.MakeScheduleClient(),
                                            limit);
    // Here the session answers and the store behind the schedule client is silent, so the call
    // gets past the proof and stalls on reading the schedules.
    const SnapshotEntryPoint withoutStore(
        world.userSession, world.telemetryClient, world.snapshotManager,
        std::make_unique<SyncSnapshotSchedulerClient>(silentStore, world.keyRangeLocking,
                                                      SnapshotAdminWorld::Node),
        limit);
    const AuthorizationParams password = PasswordAuthorization{SecureString(2, 'p')};

    struct Case
    {
        std::string what;
        std::function<void()> call;
        std::string silent;
    };
    // The single case with a working session. It accounts for the one check expected at the end.
    std::vector<Case> cases = {
        {"ListSchedules", [&] { withoutStore.ListSchedules(admin); }, "SilentStore"},
    };
    // Five operations on two roads give ten more cases. The stored lambdas run after this loop,
    // which works because each operation refers into the static table.
    for (const Operation& operation : Operations())
    {
        // The token road asks for the check, the password road first for the user's principal.
        cases.push_back({operation.name + " by token",
                         [&] { operation.call(withoutSession, admin); }, "SilentSession"});
        cases.push_back({operation.name + " by password",
                         [&] { operation.call(withoutSession, password); }, "SilentSession"});
    }
    for (const Case& c : cases)
    {
        const std::string expected = "The actor \"" + c.silent + "\" did not answer within 50 ms";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ThrownMessage<TimeoutException>(c.call), expected) << c.what;
        // Far above the limit of 50 ms, so a slow machine does not fail the test while a call
        // without a limit still does.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, expected)) << c.what;
    }
    // The check made for withoutStore; the other ten cases asked the silent actor, so this session
    // saw nothing of them.
    EXPECT_EQ(world.session->Checks(), 1);
    EXPECT_EQ(world.store->Commits(), 0);
    EXPECT_TRUE(world.snapshots->Calls().empty());
    EXPECT_TRUE(world.telemetry->Updates().empty());
    const std::lock_guard lock(world.locking->mutex);
    EXPECT_TRUE(world.locking->locks.empty());
}

} // namespace

} // namespace SnapshotEntryPointTestLocal
