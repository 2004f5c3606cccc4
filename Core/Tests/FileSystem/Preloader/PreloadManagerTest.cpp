#include "FileSystem/Preloader/PreloadManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Preloader/PreloadManagerFixture.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/PreloadFakes.h"
#include "Support/FileSystem/PreloadTestPreloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace PreloadManagerTestLocal {

using PreloadTest::FakePreloadBlockCache;
using PreloadTest::FakePreloadFileSystem;
using PreloadTest::FakePreloadMetaStore;

constexpr std::uint64_t BlockSize = 4096;
static_assert(BlockSize == PreloadTest::PreloadManagerFixture<PreloadManager>::BlockSize);

const FileId Top(1, 10);
const FileId Inner(1, 11);
const FileId Other(1, 12);
const FileId InnerFile(1, 13);
const FileId OtherFile(1, 14);
const FileId Deepest(1, 15);

// The manager with the block preloader of the tests behind the pin, unpin and pre-hydration
// types (the simulation is the manager's own).
class TestPreloadManager : public PreloadManager
{
public:
    using PreloadManager::GetState;
    using PreloadManager::PreloadManager;

protected:
    std::unique_ptr<Preloader> CreatePreloader(const Preloader::Params& params) const override
    {
        if (params.type == PreloadType::Pin || params.type == PreloadType::Unpin ||
            params.type == PreloadType::PreHydration)
        {
            return std::make_unique<PreloadTest::BlockPreloader>(params);
        }
        return PreloadManager::CreatePreloader(params);
    }
};

class PreloadManagerTest : public PreloadTest::PreloadManagerFixture<TestPreloadManager>
{
protected:
    PreloadManagerTest()
    {
        // Top holds Inner (holding InnerFile and Deepest) and Other (holding OtherFile).
        Fs([](FakePreloadFileSystem& fs) {
            fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
            fs.Add(Top, Inner, "inner", FsEntry::Type::Directory);
            fs.Add(Inner, InnerFile, "innerFile", FsEntry::Type::File, 3 * BlockSize);
            fs.Add(Inner, Deepest, "deepest", FsEntry::Type::File, 100 * BlockSize);
            fs.Add(Top, Other, "other", FsEntry::Type::Directory);
            fs.Add(Other, OtherFile, "otherFile", FsEntry::Type::File, 2 * BlockSize);
        });
    }

    std::size_t Gets()
    {
        std::size_t count = 0;
        Cache([&](FakePreloadBlockCache& c) { count = c.gets.size(); });
        return count;
    }
    // Every answer of the block cache waits this long.
    void SlowCache(std::int64_t ms)
    {
        Cache([ms](FakePreloadBlockCache& c) { c.answerDelayMs = ms; });
    }

    void Start(const FileId& id, PreloadType type)
    {
        ActorsTest::Call(system, manager, &PreloadManagerBase::StartPreload, id, type);
    }
    // A call that waits for preloaders with IOs in flight: `ms` of virtual time let them end.
    template <typename Method, typename... Args>
    void CallWaiting(std::int64_t ms, Method method, Args&&... args)
    {
        auto answer = ActorsTest::SendCall(0, manager, method, std::forward<Args>(args)...);
        system.AdvanceTime(ms);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << Listing();
        answer.get();
    }
    void StartWaiting(const FileId& id, PreloadType type, std::int64_t ms = 1000)
    {
        CallWaiting(ms, &PreloadManagerBase::StartPreload, id, type);
    }
    std::vector<PreloaderInfo> List(PreloadGroup group = PreloadGroup::Standard)
    {
        return ActorsTest::Call(system, manager, &PreloadManagerBase::GetPreloaders, group);
    }
    PreloadManagerPerformance Performance()
    {
        return ActorsTest::Call(system, manager, &PreloadManagerBase::GetPerformance);
    }
    PreloadManagerState State()
    {
        return ActorsTest::RunInActor<TestPreloadManager>(
            system, manager, [](TestPreloadManager& m) { return m.GetState(); });
    }
    // "<root name>:<state number>" of each listed preloader of the group, in list order.
    std::string Listing(PreloadGroup group = PreloadGroup::Standard)
    {
        std::string text;
        for (const PreloaderInfo& info : List(group))
        {
            text += (text.empty() ? "" : " ") + info.entry.name + ":" +
                    std::to_string(static_cast<int>(info.state)) + (info.simulated ? "s" : "");
        }
        return text;
    }
};

TEST_F(PreloadManagerTest, PinFetchesEveryBlockAndCompletes)
{
    Start(Inner, PreloadType::Pin);
    EXPECT_EQ(Listing(), "inner:2");
    EXPECT_EQ(Gets(), 103u);
    const PreloadManagerPerformance performance = Performance();
    EXPECT_EQ(performance.totalFetches, 103u);
    EXPECT_EQ(performance.totalDirsScanned, 1u);
    EXPECT_EQ(performance.outstandingFetches, 0u);
    EXPECT_EQ(performance.activePreloaders, 0u);
    Cache([](FakePreloadBlockCache& c) {
        // Each request carries its block's file, its one block and the entry's key.
        EXPECT_EQ(c.gets.front().blocks.Size(), 1u);
        EXPECT_FALSE(c.gets.front().key.empty());
    });
}

TEST_F(PreloadManagerTest, WithTheIoLimitOutstandingEachCompletionLetsOneMoreOut)
{
    SlowCache(1000);
    Start(Deepest, PreloadType::Pin);
    EXPECT_EQ(Gets(), 64u);
    EXPECT_EQ(Performance().outstandingFetches, 64u);
    EXPECT_EQ(Performance().activePreloaders, 1u);
    // Another pass finds the budget spent.
    ActorsTest::Call(system, manager, &PreloadManagerInternal::IssueIos);
    EXPECT_EQ(Gets(), 64u);
    system.AdvanceTime(1000);
    EXPECT_EQ(Gets(), 100u);
    EXPECT_EQ(Performance().outstandingFetches, 36u);
    system.AdvanceTime(1000);
    EXPECT_EQ(Listing(), "deepest:2");
    EXPECT_EQ(Performance().outstandingFetches, 0u);
}

TEST_F(PreloadManagerTest, InsertionAbortsOrWaitsByTypeAndRoot)
{
    // A simulation replaces the one on the same root, in its place.
    Start(Top, PreloadType::Simulation);
    Start(Other, PreloadType::Simulation);
    Start(Top, PreloadType::Simulation);
    EXPECT_EQ(Listing(), "top:2s other:2s");
    EXPECT_EQ(List().front().totalFiles, 3u);
    ActorsTest::Call(system, manager, &PreloadManagerBase::RemoveFinishedPreloaders);

    // A pin aborts pins and unpins at or below its root.
    SlowCache(1000);
    Start(Inner, PreloadType::Pin);
    Start(Other, PreloadType::Unpin);
    // The unpin got one IO out while the inner pin ended: one more second for it.
    StartWaiting(Top, PreloadType::Pin, 2000);
    EXPECT_EQ(Listing(), "inner:3 other:3 top:0");
    ActorsTest::Call(system, manager, &PreloadManagerBase::RemoveFinishedPreloaders);

    // A pin inside a running unpin waits for it: nothing new is listed until it is done.
    StartWaiting(Top, PreloadType::Unpin);
    ActorsTest::Call(system, manager, &PreloadManagerBase::RemoveFinishedPreloaders);
    EXPECT_EQ(Listing(), "top:0");
    auto pin = ActorsTest::SendCall(0, manager, &PreloadManagerBase::StartPreload, Inner,
                                    PreloadType::Pin);
    system.RunUntilIdle();
    EXPECT_EQ(Listing(), "top:0");
    system.AdvanceTime(30000);
    ASSERT_EQ(pin.wait_for(std::chrono::seconds(0)), std::future_status::ready) << Listing();
    pin.get();
    EXPECT_EQ(Listing(), "top:2 inner:2");

    // A pre-hydration aborts pre-hydrations at or below it, never the standard group.
    Start(Inner, PreloadType::PreHydration);
    Start(Deepest, PreloadType::PreHydration);
    Start(Other, PreloadType::Pin);
    StartWaiting(Inner, PreloadType::PreHydration, 3000);
    EXPECT_EQ(Listing(PreloadGroup::PreHydration), "inner:3 deepest:3 inner:0");
    EXPECT_EQ(Listing(), "top:2 inner:2 other:2");
}

TEST_F(PreloadManagerTest, UnknownTypeFailsTheStart)
{
    try
    {
        Start(Top, static_cast<PreloadType>(9));
        ADD_FAILURE() << "no throw";
    }
    catch (const AssertionFailedException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Invalid preloader type."), std::string::npos);
    }
    EXPECT_EQ(Listing(), "");
    EXPECT_EQ(Performance().pendingPreloaders, 0u);
}

TEST_F(PreloadManagerTest, DelayPreloadStartHoldsTheInsertion)
{
    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition("DelayPreloadStart");
    auto start = ActorsTest::SendCall(0, manager, &PreloadManagerBase::StartPreload, Other,
                                      PreloadType::Pin);
    system.AdvanceTime(1000);
    EXPECT_EQ(Listing(), "");
    EXPECT_EQ(Performance().pendingPreloaders, 1u);
    DebugPointManager::Instance().ResetCondition("DelayPreloadStart");
    system.AdvanceTime(100);
    start.get();
    EXPECT_EQ(Listing(), "other:2");
    EXPECT_EQ(Performance().pendingPreloaders, 0u);
}

TEST_F(PreloadManagerTest, FinishedPreloadersGoAfterTheRetentionWithTheirCountersKept)
{
    Start(Other, PreloadType::Pin);
    Start(Other, PreloadType::Simulation);
    EXPECT_EQ(Listing(), "other:2 other:2s");
    system.AdvanceTime(59000);
    EXPECT_EQ(Listing(), "other:2 other:2s");
    system.AdvanceTime(1000);
    EXPECT_EQ(Listing(), "");
    // The pin's counters are folded in; a simulation never counts.
    const PreloadManagerPerformance performance = Performance();
    EXPECT_EQ(performance.totalFetches, 2u);
    EXPECT_EQ(performance.totalFilesPreloaded, 2u);
    EXPECT_EQ(performance.totalDirsScanned, 1u);
}

TEST_F(PreloadManagerTest, StaleRemovalNeverHitsANewerPreloader)
{
    Start(Other, PreloadType::Pin);
    ActorsTest::Call(system, manager, &PreloadManagerBase::RemoveFinishedPreloaders);
    // Dropped early: its counters vanish.
    EXPECT_EQ(Performance().totalFetches, 0u);
    SlowCache(120000);
    Start(Other, PreloadType::Pin);
    system.AdvanceTime(60000);
    EXPECT_EQ(Listing(), "other:0");
    system.AdvanceTime(300000);
    EXPECT_EQ(Listing(), "");
}

TEST_F(PreloadManagerTest, StopAllPreloadsLetsUnpinsFinish)
{
    SlowCache(1000);
    Start(Inner, PreloadType::Unpin);
    Start(Other, PreloadType::Pin);
    Start(Top, PreloadType::Simulation);
    auto stop = ActorsTest::SendCall(0, manager, &PreloadManagerBase::StopAllPreloads);
    system.RunUntilIdle();
    EXPECT_EQ(Listing(), "inner:0 other:3 top:3s");
    const std::size_t before = Gets();
    system.AdvanceTime(200000);
    stop.get();
    EXPECT_EQ(Listing(), "");
    // The unpin went on to its last block; the pin was aborted.
    EXPECT_EQ(Performance().totalFetches, 103u);
    EXPECT_GT(Gets(), before);
}

const FileId Big(1, 16);
const FileId BigFile(1, 17);

// Restarts over two unpins (top, big), two pre-hydrations (inner, deepest) and a simulation of
// top, every one too large to finish in the test's time; ListAfter answers the sorted
// "<root name>:<state number>" of every listed non-simulation preloader after the restart.
class PreloadRestartTest : public PreloadManagerTest
{
protected:
    PreloadRestartTest()
    {
        Fs([](FakePreloadFileSystem& fs) {
            fs.Add(Top, Big, "big", FsEntry::Type::Directory);
            fs.Add(Big, BigFile, "bigFile", FsEntry::Type::File, 500 * BlockSize);
        });
    }

    // `ms`: long enough for every aborted preloader to see its IOs back, each waiting for those
    // issued while the one before it ended.
    template <typename Method, typename... Args>
    std::vector<std::string> ListAfter(std::int64_t ms, Method method, Args&&... args)
    {
        SlowCache(1000);
        Start(Top, PreloadType::Unpin);
        Start(Inner, PreloadType::PreHydration);
        Start(Deepest, PreloadType::PreHydration);
        Start(Big, PreloadType::Unpin);
        Start(Top, PreloadType::Simulation);
        CallWaiting(ms, method, std::forward<Args>(args)...);
        std::vector<std::string> listed;
        for (const PreloadGroup group : {PreloadGroup::Standard, PreloadGroup::PreHydration})
        {
            for (const PreloaderInfo& info : List(group))
            {
                if (!info.simulated)
                {
                    listed.push_back(info.entry.name + ":" +
                                     std::to_string(static_cast<int>(info.state)));
                }
            }
        }
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    using Names = std::vector<std::string>;
};

TEST_F(PreloadRestartTest, ParentsAreTheStrictAncestors)
{
    EXPECT_EQ(ListAfter(3500, &PreloadManagerBase::RestartParentPreloads, Inner),
              (Names{"big:0", "deepest:0", "inner:0", "top:0", "top:3"}));
}

TEST_F(PreloadRestartTest, RelatedAreTheEntryItsAncestorsAndItsDescendants)
{
    EXPECT_EQ(ListAfter(3500, &PreloadManagerBase::RestartRelatedPreloaders, Inner),
              (Names{"big:0", "deepest:0", "deepest:3", "inner:0", "inner:3", "top:0", "top:3"}));
}

TEST_F(PreloadRestartTest, AllAreEveryRunningOne)
{
    EXPECT_EQ(ListAfter(5500, &PreloadManagerBase::RestartAllRunningPreloads),
              (Names{"big:0", "big:3", "deepest:0", "deepest:3", "inner:0", "inner:3", "top:0",
                     "top:3"}));
}

TEST_F(PreloadManagerTest, PerformanceAndEntryStatesOfRunningPins)
{
    SlowCache(1000);
    Start(Inner, PreloadType::Pin);
    Start(Top, PreloadType::Simulation);
    const PreloadManagerPerformance performance = Performance();
    EXPECT_EQ(performance.activePreloaders, 1u);
    EXPECT_EQ(performance.totalDirsScanned, 1u);
    using S = PreloadEntryState;
    // The walk has the directory and its deepest file behind it, innerFile still queued.
    const std::vector<boost::filesystem::path> paths{
        "top",       "top/inner",     "top/inner/innerFile", "top/inner/deepest",
        "top/other", "top/inner/gone"};
    EXPECT_EQ(ActorsTest::Call(system, manager, &PreloadManagerBase::GetPreloadEntryStates, paths),
              (std::vector<S>{S::InProgress, S::InProgress, S::InProgress, S::InProgress, S::Done,
                              S::Done}));
    system.AdvanceTime(1000);
    EXPECT_TRUE(ActorsTest::Call(system, manager, &PreloadManagerBase::GetPreloadEntryStates,
                                 std::vector<boost::filesystem::path>{})
                    .empty());
}

class PreloadRetryTest : public PreloadManagerTest
{
protected:
    // Every fetch fails as an unreachable object store while `down` is set.
    void StoreDown(bool down)
    {
        Cache([down](FakePreloadBlockCache& c) {
            c.onGet = [down](BlockStore::GetRequest&) {
                if (down)
                {
                    THROW_EXCEPTION(ObjectStoreInaccessibleException());
                }
            };
        });
    }
};

TEST_F(PreloadRetryTest, RetryingPinsSendOneProbePerSecondAndRecover)
{
    LogCapture log("", LogLevel::Notice);
    StoreDown(true);
    Start(InnerFile, PreloadType::Pin);
    Start(OtherFile, PreloadType::Pin);
    EXPECT_EQ(State(), PreloadManagerState::Retrying);
    EXPECT_EQ(log.Count(LogLevel::Warning,
                        "Switching to retrying state, reason:Object store inaccessible"),
              1u);
    for (int second = 0; second < 3; ++second)
    {
        const std::size_t before = Gets();
        system.AdvanceTime(1000);
        EXPECT_EQ(Gets(), before + 1) << second;
    }
    StoreDown(false);
    system.AdvanceTime(3000);
    EXPECT_EQ(Listing(), "innerFile:2 otherFile:2");
    EXPECT_EQ(State(), PreloadManagerState::Normal);
    EXPECT_TRUE(log.Contains(LogLevel::Notice, "Switching off retrying state."));
}

// The IOs in flight when the store fails answer after the failure: their successes say nothing
// of the store now. Only a probe may end the retrying, or the pin would issue at full rate into
// the outage after every failure.
TEST_F(PreloadRetryTest, SuccessesOfIosIssuedBeforeTheFailureKeepTheRetrying)
{
    SlowCache(100);
    // The first answer fails; the others of its batch (issued with it) succeed; every later
    // answer fails until the test lifts the outage.
    auto outageFrom = std::make_shared<std::int64_t>(-1);
    Cache([this, outageFrom](FakePreloadBlockCache& c) {
        c.onGet = [this, outageFrom](BlockStore::GetRequest&) {
            if (*outageFrom < 0)
            {
                *outageFrom = system.Now();
                THROW_EXCEPTION(ObjectStoreInaccessibleException());
            }
            if (system.Now() > *outageFrom)
            {
                THROW_EXCEPTION(ObjectStoreInaccessibleException());
            }
        };
    });
    Start(Deepest, PreloadType::Pin);
    ASSERT_EQ(Gets(), PreloadManager::IoLimit);
    system.AdvanceTime(100);
    EXPECT_EQ(State(), PreloadManagerState::Retrying);
    // The failure's own completion sends the first probe at once.
    EXPECT_EQ(Gets(), PreloadManager::IoLimit + 1);
    for (int second = 0; second < 3; ++second)
    {
        const std::size_t before = Gets();
        system.AdvanceTime(1000);
        EXPECT_EQ(Gets(), before + 1) << second;
        EXPECT_EQ(State(), PreloadManagerState::Retrying) << second;
    }
    Cache([](FakePreloadBlockCache& c) { c.onGet = nullptr; });
    system.AdvanceTime(5000);
    EXPECT_EQ(Listing(), "deepest:2");
    EXPECT_EQ(State(), PreloadManagerState::Normal);
}

TEST_F(PreloadRetryTest, UnpinnedOutcomeRetriesOnlyAPin)
{
    Cache([](FakePreloadBlockCache& c) {
        c.onGet = [](BlockStore::GetRequest& request) { request.pinned = false; };
    });
    Start(OtherFile, PreloadType::PreHydration);
    EXPECT_EQ(Listing(PreloadGroup::PreHydration), "otherFile:2");
    EXPECT_EQ(State(), PreloadManagerState::Normal);
    Start(InnerFile, PreloadType::Pin);
    EXPECT_EQ(State(), PreloadManagerState::Retrying);
    EXPECT_EQ(Listing(), "innerFile:0");
    Cache([](FakePreloadBlockCache& c) {
        c.onGet = [](BlockStore::GetRequest& request) { request.pinned = true; };
    });
    system.AdvanceTime(5000);
    EXPECT_EQ(Listing(), "innerFile:2");
}

TEST_F(PreloadRetryTest, PreHydrationRetryingFor900SecondsIsAborted)
{
    LogCapture log("", LogLevel::Warning);
    StoreDown(true);
    Start(InnerFile, PreloadType::PreHydration);
    system.AdvanceTime(898000);
    EXPECT_EQ(Listing(PreloadGroup::PreHydration), "innerFile:0");
    system.AdvanceTime(3000);
    EXPECT_EQ(Listing(PreloadGroup::PreHydration), "innerFile:3");
    const std::string warning = "Pre-hydration retry timeout for entry 'innerFile' (1:13) "
                                "exceeded, aborting pre-hydration.";
    EXPECT_EQ(log.Count(LogLevel::Warning, warning), 1u);
    EXPECT_EQ(State(), PreloadManagerState::Normal);
}

TEST_F(PreloadRetryTest, BlockGivenUpIsReportedAtWarning)
{
    LogCapture log("", LogLevel::Warning);
    Cache([](FakePreloadBlockCache& c) {
        c.onGet = [](BlockStore::GetRequest& request) {
            if (request.blocks.first == 1)
            {
                THROW_EXCEPTION(IoException(), "disk gone");
            }
        };
    });
    Start(InnerFile, PreloadType::Pin);
    // Given up: counted as done, not retried.
    EXPECT_EQ(Listing(), "innerFile:2");
    EXPECT_EQ(Gets(), 3u);
    EXPECT_EQ(State(), PreloadManagerState::Normal);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Fetch from object 1:13, block 1 failed:"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "I/O error."));
}

std::exception_ptr Thrown(auto error)
{
    try
    {
        THROW_EXCEPTION(error);
    }
    catch (...)
    {
        return std::current_exception();
    }
}

struct WalkFailure
{
    const char* name;
    PreloadType type;
    std::exception_ptr failure;
    const char* warning;
};

class PreloadWalkRetryTest : public PreloadRetryTest,
                             public ::testing::WithParamInterface<WalkFailure>
{};

// A walk whose directory read times out or loses its connection (a lost hub heartbeat) is tried
// again later, whatever the preload's type; a lost connection must not end a pin's walk
// until the tree is pinned again.
TEST_P(PreloadWalkRetryTest, AWalkThatTimesOutOrLosesItsConnectionIsRetriedLater)
{
    LogCapture log("", LogLevel::Warning);
    Fs([](FakePreloadFileSystem& fs) { fs.readFailures = {GetParam().failure}; });
    Start(Other, GetParam().type);
    EXPECT_EQ(Listing(), "other:0");
    EXPECT_TRUE(log.Contains(LogLevel::Warning, GetParam().warning));
    EXPECT_FALSE(log.Contains(LogLevel::Error, "Failed to issue a preload IO"));
    // A pin in retrying mode sends one probe a second: the walk's, then the first fetch's.
    system.AdvanceTime(2000);
    EXPECT_EQ(Listing(), "other:2");
    EXPECT_EQ(Gets(), 2u);
    EXPECT_EQ(State(), PreloadManagerState::Normal);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PreloadWalkRetryTest,
    ::testing::Values(
        WalkFailure{"PinTimeout", PreloadType::Pin, Thrown(TimeoutException("Operation timed out")),
                    "Switching to retrying state, reason:Operation timed out"},
        WalkFailure{"PinLostConnection", PreloadType::Pin,
                    Thrown(TransportException("Connection lost")),
                    "Switching to retrying state, reason:Transport failure"},
        WalkFailure{"UnpinTimeout", PreloadType::Unpin,
                    Thrown(TimeoutException("Operation timed out")),
                    "Walk of the unpin preload for entry 1:12 failed (Operation timed out)"},
        WalkFailure{"UnpinLostConnection", PreloadType::Unpin,
                    Thrown(TransportException("Connection lost")),
                    "Walk of the unpin preload for entry 1:12 failed (Transport failure)"}),
    [](const ::testing::TestParamInfo<WalkFailure>& info) { return info.param.name; });

TEST_F(PreloadRetryTest, RangeAndUnpinCompletionsCallBackAndLowerTheCount)
{
    Cache([](FakePreloadBlockCache& c) {
        c.onUnpin = [](const FileId&) { THROW_EXCEPTION(IoException()); };
    });
    // A pin goes out after its fetch, so the store sees the IOs in no set order: the second pin
    // and every unpin fail.
    ActorsTest::RunInActor<FakePreloadMetaStore>(system, metaStore, [](FakePreloadMetaStore& m) {
        m.onRanges = [&m, unpins = std::size_t{0}]() mutable {
            if (m.unpinned.size() != unpins)
            {
                unpins = m.unpinned.size();
                THROW_EXCEPTION(InvalidStateException());
            }
            if (m.pinned.size() == 2)
            {
                THROW_EXCEPTION(PinRangeNotFoundException());
            }
        };
    });
    std::vector<std::string> seen;
    ActorsTest::RunInActor<TestPreloadManager>(system, manager, [&](TestPreloadManager& m) {
        auto note = [&seen](std::string what) { return [&seen, what] { seen.push_back(what); }; };
        m.UnpinAsync(Top, note("unpinned"));
        m.PinRanges({TupleRange{}}, note("pinned"), note("pin failed"));
        m.PinRanges({TupleRange{}}, note("pinned"), note("not found"));
        m.UnpinRanges({TupleRange{}}, note("unpinned ranges"), note("unpin failed"));
        m.UnpinAsync(Top, [] { THROW_EXCEPTION(InvalidStateException()); });
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"not found", "pinned", "unpin failed", "unpinned"}));
    ActorsTest::RunInActor<FakePreloadMetaStore>(system, metaStore, [](FakePreloadMetaStore& m) {
        // Each pin fetched its range first; an unpin fetches nothing.
        EXPECT_EQ(m.fetched.size(), 2u);
    });
    EXPECT_EQ(Performance().outstandingFetches, 0u);
}

} // namespace PreloadManagerTestLocal
