/*
 * Drives SharesNotificationHandler on a real actor against a scripted path manager and a recording
 * host, and checks which notifications concern the shares, how overlapping update requests merge,
 * what a failed reset leaves behind and what the host is told. Work reaches the actor as a
 * function passed to RunInside: Send only queues it and leaves its outcome in a future, while Run
 * also drives the actors until idle. Between runs the tests set up and read the actor's members
 * directly through the self pointer. A test that holds a reset has to clear the hold and set the
 * gate from inside the actor, or the run stays suspended.
 */
#include "Actors/ActorEvent.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/SharesNotificationHandler.h"
#include "Metadata/FsNotification.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace FsSharesTestLocal {

using Paths = std::vector<std::string>;

// The ids share one node, so the counter alone tells entries apart and can serve as the key of the
// tables in SharesPathManager.
FileId Id(std::uint64_t counter)
{
    return FileId(NodeId(1u), counter);
}

// Only the ids are filled in, in the order given: SharesOf({3, 4}) makes two shares, and NameOf
// then calls that list 3.
ShareAccessList SharesOf(std::initializer_list<std::uint64_t> counters)
{
    ShareAccessList shares;
    for (const std::uint64_t counter : counters)
    {
        ShareAccess share;
        share.id = Id(counter);
        shares.push_back(share);
    }
    return shares;
}

// The first share's id counter, or 0: names a list in the records below.
std::uint64_t NameOf(const ShareAccessList& shares)
{
    // Since 0 stands for the empty list, no test share may have the counter 0.
    return shares.empty() ? 0 : shares.front().id.GetCounter();
}

// A path manager that answers the share questions from its tables, records every reset of the
// shares and can hold a reset (suspending the caller) until the test opens the gate.
class SharesPathManager : public PathManagerBase
{
public:
    // The gate is bound to the hosting actor, because it is that actor's fiber that waits on it in
    // ResetSharesVisibility.
    explicit SharesPathManager(Actor* context)
        : gate(ActorEvent::ForContext(context))
    {}

    // Overrides that end in NotServed throw, so a handler that begins to use another part of the
    // path manager fails its test instead of working on an invented answer.
    FileId GetEntryParentId(const FileId) override { NotServed(); }
    boost::filesystem::path GetEntryPath(const FileId id) override
    {
        const auto found = paths.find(id.GetCounter());
        if (found == paths.end())
        {
            // An id without a table entry throws rather than giving an empty path. The test with
            // share 5 depends on this: such a share is still counted, but adds nothing to the
            // reported paths.
            THROW_EXCEPTION(InvalidKeyException(), id);
        }
        return found->second;
    }
    bool IsInSubtree(const FileId, const FileId) override { NotServed(); }
    FileId GetParentId(const FileId) override { NotServed(); }
    // Both share questions answer with the list the last successful reset stored, so a full update
    // passes that same list back to ResetSharesVisibility.
    ShareAccessList GetVisibleShares() override { return current; }
    ShareAccessList GetShares() override { return current; }
    bool IsShareOnlyView() override { return restricted; }
    bool IsVirtualDir(const FileId id) override { return virtualDirs.count(id.GetCounter()) != 0; }
    bool IsShareRoot(const FileId id) override { return shareRoots.count(id.GetCounter()) != 0; }
    FsEntry GetEntryById(const FileId) override { NotServed(); }
    FsEntry GetEntry(const boost::filesystem::path, QueryPathFlags::Type) override { NotServed(); }
    boost::filesystem::path ReadLink(const FsPath::EntryKey&) override { NotServed(); }
    LinkId PrepareCreatePath(const boost::filesystem::path, bool) override { NotServed(); }
    LinkId PrepareCreateIn(const FsEntry&, const boost::filesystem::path, bool) override
    {
        NotServed();
    }
    void DeleteEntry(const FsEntry&, const boost::filesystem::path) override { NotServed(); }
    void MoveEntry(const FsEntry&, const boost::filesystem::path, const boost::filesystem::path,
                   bool) override
    {
        NotServed();
    }
    bool IsDirEmpty(const FsEntry&) const override { NotServed(); }
    void VisitChildren(const boost::filesystem::path, bool, const Visitor&) override
    {
        NotServed();
    }
    void VisitChildren(const FileId, bool, std::function<void(FsEntry*)>) override { NotServed(); }
    void InvalidatePathCache() override { NotServed(); }
    bool ResetSharesVisibility(const ShareAccessList& shares) override
    {
        // Recorded before the wait and before the failure, so a reset that is held or refused is
        // listed too.
        resets.push_back(NameOf(shares));
        if (hold)
        {
            // Only the calling fiber stops here. The actor goes on serving other calls, which is
            // how requests can arrive during a run.
            gate.Await();
        }
        if (failReset)
        {
            // The failure strikes once: the flag is cleared before the throw, so the next reset
            // succeeds. It is tested after the gate, which lets a held run fail when it is
            // released.
            failReset = false;
            throw std::runtime_error("reset refused");
        }
        // Reached only on success, so a refused reset leaves the earlier list in place.
        current = shares;
        return resetAnswer;
    }
    bool RefreshSharesVisibility() override { NotServed(); }
    bool GetSharedTo(const FileId, std::vector<boost::uuids::uuid>*) override { NotServed(); }
    PathCacheStats GetCacheStats() override { NotServed(); }

    // Id counter to full path.
    std::map<std::uint64_t, std::string> paths;
    std::set<std::uint64_t> virtualDirs;
    std::set<std::uint64_t> shareRoots;
    // Tests work in a restricted view unless they clear this.
    bool restricted = true;
    ShareAccessList current;
    // What a reset reports as "the view changed". While it is false a plain ScheduleUpdate tells
    // the host nothing, but a moved share is reported all the same.
    bool resetAnswer = false;
    bool failReset = false;
    bool hold = false;
    ActorEvent gate;
    // The lists given to ResetSharesVisibility, by NameOf.
    std::vector<std::uint64_t> resets;

private:
    // Being noreturn lets the overrides with a result consist of this call alone, without a return
    // value.
    [[noreturn]] static void NotServed() { THROW_EXCEPTION(NotImplementedException()); }
};

// A one-method interface through which a test can run any code as an ordinary call to the actor,
// so that the code executes on a fiber that may suspend.
class SharesProbe
{
public:
    virtual ~SharesProbe() = default;
    virtual void RunInside(std::function<void()> work) = 0;
};

// Hosts the handler, its path manager and a recording host on an actor of its own, so that a
// held reset suspends a real fiber while further calls are served.
class SharesHostActor : public CallableActor<SharesProbe>
{
public:
    SharesHostActor()
        : paths(this)
        , handler(paths, host, this, mount)
    {}

    void RunInside(std::function<void()> work) override { work(); }

    // Members are constructed in the order declared here, whatever the initialiser list says. The
    // handler is built from the other three and so has to stay last.
    MountOptions mount;
    SharesPathManager paths;
    RecordingHostOS host;
    SharesNotificationHandler handler;
};

class FsSharesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Shares",
                                     [] { return std::make_unique<SharesHostActor>(); });
        // The actor has to be up before it is asked for its own address below.
        system.RunUntilIdle();
        self = ActorsTest::RunInActor<SharesHostActor>(system, actor,
                                                       [](SharesHostActor& host) { return &host; });
    }

    void TearDown() override { system.Stop(10); }

    // Sends the work as one call without running the actors; its future holds its outcome.
    std::future<void> Send(std::function<void(SharesHostActor&)> work)
    {
        // The work is copied into the call because it runs in a later RunUntilIdle, after Send has
        // returned. Anything it captures by reference must live until then.
        return ActorsTest::SendCall(0, actor, &SharesProbe::RunInside,
                                    std::function<void()>([this, work] { work(*self); }));
    }

    // Sends the work and runs the actors until idle; rethrows what the work threw.
    void Run(std::function<void(SharesHostActor&)> work)
    {
        std::future<void> done = Send(std::move(work));
        system.RunUntilIdle();
        // The actors can be idle while the call is still suspended at the gate. Waiting on the
        // future would then block for good, as nothing else drives the actors, so the state is
        // polled and turned into an error.
        if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::logic_error("the call is still waiting");
        }
        done.get();
    }

    TestActorSystem system;
    ActorRef actor;
    SharesHostActor* self = nullptr;
};

TEST_F(FsSharesTest, OnlyMovesAndDeletionsOfVirtualFoldersAndShareRootsInARestrictedView)
{
    // Entry 10 is a virtual folder, 20 a share root and 30 neither. The answer must depend on the
    // kind of notification, on the entry and on the view being restricted, and each group of cases
    // below changes one of these.
    self->paths.virtualDirs = {10};
    self->paths.shareRoots = {20};
    struct Case
    {
        bool restricted;
        std::shared_ptr<FsNotification> notification;
        bool relevant;
    };
    const std::uint8_t file = 1;
    const Case cases[] = {
        {true, std::make_shared<PathMovedNotification>(Id(10), "v", file, Id(1), Id(2)), true},
        {true, std::make_shared<PathDelNotification>(Id(20), Id(1), "s", file), true},
        {true, std::make_shared<PathMovedNotification>(Id(20), "s", file, Id(1), Id(2)), true},
        // An ordinary entry, whatever happens to it.
        {true, std::make_shared<PathDelNotification>(Id(30), Id(1), "f", file), false},
        // Other kinds, even for a share root.
        {true, std::make_shared<PathChangedNotification>(Id(20), file), false},
        {true, std::make_shared<MetadataNotification>(Id(20)), false},
        {true, std::make_shared<FileIdDeletedNotification>(Id(20)), false},
        {true, std::make_shared<DataSizeChangedNotification>(5), false},
        // An unrestricted view has no shares to keep.
        {false, std::make_shared<PathMovedNotification>(Id(10), "v", file, Id(1), Id(2)), false},
        {false, std::make_shared<PathDelNotification>(Id(20), Id(1), "s", file), false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(static_cast<int>(test.notification->type));
        self->paths.restricted = test.restricted;
        EXPECT_EQ(self->handler.IsShareRelevant(*test.notification), test.relevant);
    }
}

TEST_F(FsSharesTest, RequestsDuringASuspendedRunGiveOneFurtherRunWithTheLastRequest)
{
    struct Case
    {
        const char* name;
        std::vector<std::optional<ShareAccessList>> arrivals; // nullopt: a full update
        // NameOf of the list the second reset receives. With arrivals 2, 3, 4 the resets are 1, 4:
        // the last list wins. A list also replaces a waiting full update, but a full update does
        // not replace a waiting list, so 2, full, full gives 1, 2.
        std::uint64_t secondRun;
    };
    // A full update resets the shares the path manager holds then: those of the first run (1).
    const Case cases[] = {
        {"lists", {SharesOf({2}), SharesOf({3}), SharesOf({4})}, 4},
        {"list replaces full", {std::nullopt, SharesOf({3})}, 3},
        {"full after list is absorbed", {SharesOf({2}), std::nullopt, std::nullopt}, 2},
        {"only full updates", {std::nullopt, std::nullopt, std::nullopt}, 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        self->paths.resets.clear();
        // Set before anything is sent, so the first request stops in its reset and the later ones
        // find a run in progress.
        self->paths.hold = true;
        std::future<void> first =
            Send([](SharesHostActor& host) { host.handler.ScheduleUpdate(SharesOf({1})); });
        std::vector<std::future<void>> later;
        for (const std::optional<ShareAccessList>& arrival : test.arrivals)
        {
            later.push_back(Send([arrival](SharesHostActor& host) {
                if (arrival)
                {
                    host.handler.ScheduleUpdate(*arrival);
                }
                else
                {
                    host.handler.ScheduleFullUpdate();
                }
            }));
        }
        system.RunUntilIdle();
        // The first run waits in its reset; the others only left their request.
        for (std::future<void>& arrival : later)
        {
            // Ready although the first run is still held: a request made during a run returns
            // without waiting for it.
            ASSERT_EQ(arrival.wait_for(std::chrono::seconds(0)), std::future_status::ready);
            arrival.get();
        }
        EXPECT_EQ(self->paths.resets, (std::vector<std::uint64_t>{1}));

        // The hold is cleared along with opening the gate, so the second reset passes straight
        // through and both runs finish within this one call to Run.
        Run([](SharesHostActor& host) {
            host.paths.hold = false;
            host.paths.gate.Set();
        });
        first.get();
        EXPECT_EQ(self->paths.resets, (std::vector<std::uint64_t>{1, test.secondRun}));
        // Gives the next case a gate that has not been set, so that its first reset waits again.
        self->paths.gate = ActorEvent::ForContext(self);
    }
}

TEST_F(FsSharesTest, AFailedRunReleasesItsWaitersAndTheNextRequestRunsAgain)
{
    // The moved share 99 needs a path, as GetEntryPath throws for an id missing from the table.
    self->paths.paths = {{99, "S"}};
    self->paths.failReset = true;
    EXPECT_THROW(Run([](SharesHostActor& host) { host.handler.ScheduleUpdate(SharesOf({1})); }),
                 std::runtime_error);
    Run([](SharesHostActor& host) {
        // Nothing outstanding: the wait returns at once.
        host.handler.OnRemoteUpdatesShareMoved(Id(99), Id(1), Id(2));
    });
    // The 0 is the full update of the moved share. It resets the shares held at that time, and
    // that list is still empty because the refused reset stored nothing.
    EXPECT_EQ(self->paths.resets, (std::vector<std::uint64_t>{1, 0}));
    Run([](SharesHostActor& host) { host.handler.ScheduleUpdate(SharesOf({2})); });
    EXPECT_EQ(self->paths.resets, (std::vector<std::uint64_t>{1, 0, 2}));
    EXPECT_EQ(self->paths.current.size(), 1u);
}

// The first run is held with list 1 and bound to fail. The moved share leaves its request
// meanwhile and waits. Once the gate opens, the failure must reach only the first caller, while
// the waiting request gets its own run.
TEST_F(FsSharesTest, ARequestThatArrivedDuringAFailingRunStillRunsAndItsWaiterResumes)
{
    self->paths.paths = {{7, "S"}};
    self->paths.hold = true;
    self->paths.failReset = true;
    std::future<void> failing =
        Send([](SharesHostActor& host) { host.handler.ScheduleUpdate(SharesOf({1})); });
    std::future<void> moved = Send(
        [](SharesHostActor& host) { host.handler.OnRemoteUpdatesShareMoved(Id(7), Id(1), Id(2)); });
    system.RunUntilIdle();
    Run([](SharesHostActor& host) {
        host.paths.hold = false;
        host.paths.gate.Set();
    });

    EXPECT_THROW(failing.get(), std::runtime_error);
    ASSERT_EQ(moved.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    moved.get();
    // The second reset has the empty list, since the failed one stored nothing. As the flag fires
    // once, it succeeds and the move is reported.
    EXPECT_EQ(self->paths.resets, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(self->host.calls,
              (std::vector<std::string>{"VisiblePathsChanged [S] [S]", "SharesChanged 0 1"}));
}

// Paths are given relative to the root point, and its case does not matter: "root/A/C" counts as
// below "Root". Shares 1 and 2 give A/B and A/C, with their common folder A listed once. Shares 3,
// 4 and 5 add no path but are included in the count of 5.
TEST_F(FsSharesTest, HostLearnsTheTopPathsBelowTheRootPointOnlyWhenTheViewChanged)
{
    self->mount.rootPoint = "Root";
    // 1 and 2 below the root point, 3 outside it, 4 the root point itself, 5 without a path.
    self->paths.paths = {{1, "Root/A/B"}, {2, "root/A/C"}, {3, "Other/X"}, {4, "Root"}};
    // Neither of these lies below the root point, so the list of old paths is empty.
    self->paths.current = SharesOf({3, 4});
    for (const bool changed : {false, true})
    {
        SCOPED_TRACE(changed);
        self->host.calls.clear();
        self->paths.resetAnswer = changed;
        Run([](SharesHostActor& host) { host.handler.ScheduleUpdate(SharesOf({1, 2, 3, 4, 5})); });
        const std::vector<std::string> told{"VisiblePathsChanged [] [A,A/B,A/C]",
                                            "SharesChanged 5 1"};
        EXPECT_EQ(self->host.calls, changed ? told : std::vector<std::string>{});
        // The reset replaced the list, so it is put back for the next pass to start from the same
        // old view.
        self->paths.current = SharesOf({3, 4});
    }
    // The old names come in reverse order.
    self->host.calls.clear();
    // The answer is still true from the last pass, so this update is reported. Old paths run from
    // the deepest up, A/C, A/B, A, and the new list is empty as share 3 lies outside the root
    // point.
    self->paths.current = SharesOf({1, 2});
    Run([](SharesHostActor& host) { host.handler.ScheduleUpdate(SharesOf({3})); });
    EXPECT_EQ(self->host.calls, (std::vector<std::string>{"VisiblePathsChanged [A/C,A/B,A] []",
                                                          "SharesChanged 1 1"}));
}

TEST_F(FsSharesTest, AMovedShareIsReportedAfterTheFullUpdateItScheduledHasRun)
{
    self->paths.paths = {{7, "A/B/S"}};
    self->paths.hold = true;
    std::future<void> moved = Send(
        [](SharesHostActor& host) { host.handler.OnRemoteUpdatesShareMoved(Id(7), Id(2), Id(3)); });
    system.RunUntilIdle();
    // The call has not returned: it waits for the update it scheduled, and the host must hear
    // nothing before that.
    EXPECT_NE(moved.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(self->host.calls.empty());

    // The metadata moves while the update waits; the host hears the path after it.
    Run([](SharesHostActor& host) {
        // The old path has to be taken before the wait. It is still reported as A/B/S although the
        // table now says A/D/S, which is reported as the new one.
        host.paths.paths[7] = "A/D/S";
        host.paths.hold = false;
        host.paths.gate.Set();
    });
    moved.get();
    EXPECT_EQ(self->paths.resets, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(self->host.calls,
              (std::vector<std::string>{"VisiblePathsChanged [A/B/S,A/B,A] [A,A/D,A/D/S]",
                                        "SharesChanged 0 1"}));
}

} // namespace FsSharesTestLocal
