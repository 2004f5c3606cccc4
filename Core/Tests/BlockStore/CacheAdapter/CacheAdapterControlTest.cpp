/*
 * Exercises the control side of the cache adapter: size settings and the resizes they cause,
 * growth, disk space, backend write limits, and the reports given while the cache serves or is
 * disabled. ControlFixture holds one world per test; Start creates and initialises the adapter and
 * comes first, except where a test must act between those two steps and does them by hand. A
 * message sent with Send waits until the actors are run, which lets a test line up several of
 * them. Timers follow the time set by AdvanceTime, so retries are checked to the millisecond
 * without real waiting.
 */
#include "BlockStore/Cache/CacheAdapter.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/Configurable.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace CacheAdapterControlTestLocal {

using BlockStore::CacheAdapter;
using BlockStore::CacheControl;
using BlockStoreTest::CacheAdapterOptions;
using BlockStoreTest::CacheAdapterWorld;

// One cache page: a block of the world's size and its auxiliary area.
constexpr std::uint64_t pageSize = CacheAdapterWorld::BlockSize + 1024;
constexpr std::uint64_t mebibyte = 1048576;

// Size is a 32-bit number of MiB and Capacity a 64-bit number of bytes. Both set the same limit,
// and the one that comes later in a list wins.
Config::Setting SizeMiB(std::uint32_t value)
{
    return Config::Setting("DataCache.Size", value);
}

Config::Setting Capacity(std::uint64_t bytes)
{
    return Config::Setting("DataCache.Capacity", bytes);
}

// An interval of 0 is allowed; the retry then comes after 1 ms.
Config::Setting RetryResizeInterval(std::uint32_t milliseconds)
{
    return Config::Setting("DataCache.RetryResizeInterval", milliseconds);
}

// The cache actor over the recording store, its cache in memory or in a page file.
CacheAdapterOptions InMemory()
{
    CacheAdapterOptions options;
    options.inMemory = true;
    options.recordingBelow = true;
    return options;
}

// Leaves inMemory at its default, which gives a cache with a page file.
CacheAdapterOptions OnDisk()
{
    CacheAdapterOptions options;
    options.recordingBelow = true;
    return options;
}

// A zero timeout only looks and does not wait. The future must still have its result, so ask
// before get() is called on it.
bool IsReady(const std::future<void>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// An error's own text, without the place it was thrown at.
std::string TextOf(const std::exception& error)
{
    const std::string what = error.what();
    const std::string marker = "What: ";
    // The last marker counts, in case an error quotes another one. For "a\nWhat: disk full\nmore"
    // it is found at 2, the text after its six characters is "disk full\nmore", and the cut at the
    // line end leaves "disk full".
    const std::size_t start = what.rfind(marker);
    if (start == std::string::npos)
    {
        return what;
    }
    const std::string text = what.substr(start + marker.size());
    return text.substr(0, text.find('\n'));
}

// The text of the error the future holds, or "" when it holds none.
std::string ErrorOf(std::future<void>& future)
{
    // get() waits for a result that is not there yet, and nothing here runs the actors, so run
    // them first. It also uses the future up, so each future can be asked only once.
    try
    {
        future.get();
    }
    catch (const std::exception& error)
    {
        return TextOf(error);
    }
    return "";
}

// The cache actor among its neighbours, over the recording store.
struct ControlFixture : ::testing::Test
{
    // Starts the cache actor and initialises it; its cache is in memory unless the options say
    // otherwise.
    void Start(const CacheAdapterOptions& options = InMemory(),
               const Config::SettingList& beforeInitialize = {})
    {
        world.CreateAdapter(options);
        // Applied between creation and initialisation, so the cache already opens with these
        // settings and no resize of a serving cache is needed.
        if (!beforeInitialize.empty())
        {
            Reconfigure(beforeInitialize);
        }
        world.Initialize();
    }

    // Returns once the adapter has handled the list. An error it raises reaches the caller here,
    // which the test of the refused list depends on.
    void Reconfigure(const Config::SettingList& list)
    {
        world.Call(&Config::Configurable::Reconfigure, list);
    }

    BlockStore::CachePerformance Performance()
    {
        return world.Call(&CacheControl::GetCachePerformance);
    }

    // Runs the function on the adapter object from within its actor and returns its result. It
    // serves for members that the tests call directly, such as CanExpand and GetDiskSpace.
    template <typename Function>
    auto InAdapter(Function function)
    {
        return world.RunIn<CacheAdapter>(world.adapter, std::move(function));
    }

    // Blocks [0, count) of the file, held by the store below.
    void StoreBelow(const FileId& file, std::int32_t count)
    {
        for (std::int32_t index = 0; index < count; ++index)
        {
            // Replaces a block that is already there, so a second call for the same file is
            // allowed.
            world.recording->stored.insert_or_assign(
                {ExtendedObjectId(file), index},
                StageTest::MakeBlock(index, "block " + std::to_string(index)));
        }
    }

    // Reads blocks from first up to but not including end, for the effect on the cache: the blocks
    // are loaded, and pinned with PIN_BLOCKS. The result is dropped.
    void Read(const FileId& file, std::uint32_t first, std::uint32_t end, std::uint32_t flags = 0)
    {
        auto request = CacheAdapterWorld::MakeGet(file, first, end, flags);
        world.Call(&BlockStore::BlockStoreBase::Get, &request);
    }

    // Sends a one-block write without running the actors; the request lives in `puts`.
    std::future<void> SendWrite(const FileId& file, std::int32_t index)
    {
        // The message holds only a pointer to the request, and the write may wait for a long time,
        // so the request is kept in the fixture and not in a local.
        puts.push_back(CacheAdapterWorld::MakePut(file, {{index, "written"}}));
        return world.Send(0, &BlockStore::BlockStoreBase::Put, &puts.back());
    }

    CacheAdapterWorld world;
    // A list, because adding to it never moves the elements already in it. The pointers handed out
    // by SendWrite stay valid while their writes wait; a vector could move the requests as it
    // grows.
    std::list<BlockStore::PutRequest> puts;
};

// ---- settings and size --------------------------------------------------------------------------

TEST_F(ControlFixture, AppliedSizeIsTheLaterOfSizeAndCapacityAndAtLeastFourPages)
{
    Start();
    struct Case
    {
        const char* name;
        Config::SettingList list;
        // The size GetCacheInfo should report: after the minimum of four pages is applied, but
        // before rounding down to whole pages.
        std::uint64_t configuredBytes;
    };
    // All lists go to the same adapter one after another, so each must override what the previous
    // one left. With Size 8 followed by a Capacity of 2 MiB the result is 2 MiB; in the opposite
    // order the Size wins.
    const std::vector<Case> cases{
        {"Size 0", {SizeMiB(0)}, 4 * pageSize},
        {"Capacity below four pages", {Capacity(100)}, 4 * pageSize},
        {"Capacity after Size", {SizeMiB(8), Capacity(2 * mebibyte)}, 2 * mebibyte},
        {"Size after Capacity", {Capacity(2 * mebibyte), SizeMiB(3)}, 3 * mebibyte},
        {"part of a page", {Capacity(5 * pageSize + 7)}, 5 * pageSize + 7},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Reconfigure(test.list);
        EXPECT_EQ(world.Call(&CacheControl::GetCacheInfo).maxConfiguredSize, test.configuredBytes);
        // The serving cache was resized to the whole pages of it; the effective Size is its MiB
        // rounded up.
        const std::uint64_t effectiveBytes =
            std::max<std::uint64_t>(test.configuredBytes / pageSize, 4) * pageSize;
        const Config::EffectiveConfigMap effective =
            world.Call(&Config::Configurable::GetEffectiveConfig);
        ASSERT_TRUE(effective.at("DataCache.Capacity").setting.has_value());
        // For 5 * pageSize + 7 the division gives 5 pages, so the effective Capacity is 5 *
        // pageSize and the 7 spare bytes are dropped, while the configured size above keeps them.
        EXPECT_EQ(effective.at("DataCache.Capacity").setting->AsUint64(), effectiveBytes);
        EXPECT_EQ(effective.at("DataCache.Size").setting->AsUint32(),
                  (effectiveBytes + mebibyte - 1) / mebibyte);
    }
}

// A list is taken completely or not at all. The unreadable value stands last, after two good
// settings, so applying them one by one would show as a changed size or a pending move.
TEST_F(ControlFixture, AListWithAnUnreadableValueIsRefusedWholeAndNamesTheSetting)
{
    Start();
    const std::uint64_t configured = world.Call(&CacheControl::GetCacheInfo).maxConfiguredSize;
    const Config::SettingList list{Capacity(3 * mebibyte),
                                   Config::Setting("DataCache.Location", std::string("/elsewhere")),
                                   Config::Setting("DataCache.Size", std::string("lots"))};
    try
    {
        // Only InvalidArgumentException is handled below; an error of another type leaves the test
        // and fails it.
        Reconfigure(list);
        ADD_FAILURE() << "the list was taken";
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_NE(std::string(error.what()).find("DataCache.Size"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(world.Call(&CacheControl::GetCacheInfo).maxConfiguredSize, configured);
    // The Location before the bad value was not taken either: no move is pending.
    EXPECT_TRUE(world.Call(&Config::Configurable::GetConfigStatus).empty());
}

TEST_F(ControlFixture, SizeChangesSendOneResizeAheadOfTheCallsAlreadyWaiting)
{
    Start();
    // Starting the cache may already have counted attempts, so only the difference from here on
    // matters.
    const std::uint64_t before = Performance().resizeAttempts;
    // Two changes before the resize could run, then two queries queued behind them at priority
    // 0. The mailbox may let one lower message pass a higher band that has just been served
    // twice, never two: the second query must find the resize done.
    auto changes = ActorsTest::SendActorTask<CacheAdapter>(world.adapter, [](CacheAdapter& actor) {
        // Both changes happen within one actor task, so no resize can run between them. They must
        // share a single attempt, which then uses the later size of 3 MiB.
        actor.Reconfigure({SizeMiB(2)});
        actor.Reconfigure({SizeMiB(3)});
    });
    auto first = world.Send(0, &CacheControl::GetCachePerformance);
    auto second = world.Send(0, &CacheControl::GetCachePerformance);
    world.system.RunUntilIdle();
    changes.get();
    // This query may be answered before the resize, so its number is not checked. Only the second
    // one is sure to come after it.
    first.get();
    EXPECT_EQ(second.get().resizeAttempts, before + 1);
    EXPECT_EQ(Performance().resizeAttempts, before + 1);
    EXPECT_EQ(world.Call(&CacheControl::GetCacheInfo).maxConfiguredSize, 3 * mebibyte);
}

// Pins four pages, shrinks the cache to four pages, which the pinned data blocks, and checks
// that the resize is reported and tried again `retryDelay` after each failure, until the data
// is unpinned.
void CheckBlockedShrinkIsRetried(ControlFixture& test, std::uint32_t retryInterval,
                                 std::int64_t retryDelay)
{
    CacheAdapterWorld& world = test.world;
    // The interval is set before the cache opens, so the first failed shrink already uses it.
    test.Start(InMemory(), {RetryResizeInterval(retryInterval)});
    const FileId file(1, 7);
    test.StoreBelow(file, 4);
    // Loads four blocks and pins them, which fills exactly the four pages that the cache is
    // allowed to keep at the least.
    test.Read(file, 0, 4, BlockStore::GetRequest::PIN_BLOCKS);
    ASSERT_EQ(test.Performance().pinnedPages, 4u);

    // Size 0 is raised to the minimum of four pages. The pinned data stands in the way, so this
    // first attempt fails and leaves the status read below.
    test.Reconfigure({SizeMiB(0)});
    const Config::ConfigApplyStatusList status = world.Call(&Config::Configurable::GetConfigStatus);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].first, "DataCache.Size");
    EXPECT_EQ(status[0].second.state, 1);
    EXPECT_EQ(status[0].second.identifier, "Cache.Size.RetryShrink");
    EXPECT_EQ(status[0].second.message,
              "Cannot shrink cache due to 'pinned' data or disconnected cloud backend.");
    EXPECT_EQ(status[0].second.code, 0u);

    // Read after the first failure, so the count already includes it and the retries can be
    // numbered from here.
    const std::uint64_t attempts = test.Performance().resizeAttempts;
    // Stops one millisecond short of the retry, and the next step completes the delay. With a
    // delay of 1 the first step is 0, which shows that the retry does not run immediately.
    world.system.AdvanceTime(retryDelay - 1);
    EXPECT_EQ(test.Performance().resizeAttempts, attempts);
    world.system.AdvanceTime(1);
    EXPECT_EQ(test.Performance().resizeAttempts, attempts + 1);

    // Unpinning removes the obstacle, and the shrink is finished by the next retry. The second
    // failure started a new delay, so one more full delay brings the count to attempts + 2.
    world.Call(&CacheControl::Unpin, file);
    world.system.AdvanceTime(retryDelay);
    EXPECT_EQ(test.Performance().resizeAttempts, attempts + 2);
    EXPECT_TRUE(world.Call(&Config::Configurable::GetConfigStatus).empty());
    // Done: nothing is retried any more.
    world.system.AdvanceTime(5000);
    EXPECT_EQ(test.Performance().resizeAttempts, attempts + 2);
}

TEST_F(ControlFixture, AShrinkBlockedByPinnedDataIsRetriedAfterTheIntervalUntilItSucceeds)
{
    // With a normal interval the retry comes exactly after the configured time.
    CheckBlockedShrinkIsRetried(*this, 1000, 1000);
}

TEST_F(ControlFixture, ARetryIntervalOf0StillWaitsForTheTimerInsteadOfSpinning)
{
    // The configured interval is 0 but the expected delay is 1 ms. Retrying without any delay
    // would keep the actor busy for as long as the data stays pinned.
    CheckBlockedShrinkIsRetried(*this, 0, 1);
}

TEST_F(ControlFixture, AContractionLeftPendingIsContinuedOnceAndNotRetried)
{
    // The interval is well within the 5000 ms waited at the end, so a retry by timer would be seen
    // there.
    Start(InMemory(), {RetryResizeInterval(1000)});
    // Clean pages at the bottom of the page file, dirty ones above them: the reservations can
    // shrink, but the page file cannot be cut below pages that wait for their upload.
    const FileId clean(1, 8);
    const FileId dirty(1, 9);
    StoreBelow(clean, 12);
    Read(clean, 0, 12);
    // Each write is finished before the next is sent, so both pages are surely dirty and none is
    // still waiting when the cache is made smaller.
    for (std::int32_t index = 0; index < 2; ++index)
    {
        auto write = SendWrite(dirty, index);
        world.system.RunUntilIdle();
        ASSERT_EQ(ErrorOf(write), "");
    }
    const std::uint64_t contractions = Performance().contractions;

    // Fourteen pages are in use, twelve loaded by the read and two dirty, and only ten are wanted.
    Reconfigure({Capacity(10 * pageSize)});
    const Config::ConfigApplyStatusList status = world.Call(&Config::Configurable::GetConfigStatus);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].second.identifier, "Cache.Size.Compact");
    EXPECT_EQ(status[0].second.message, "Compacting cache down to configured size...");
    // The shrink's own contraction and the one continuation the actor asks for.
    EXPECT_EQ(Performance().contractions, contractions + 2);
    const std::uint64_t attempts = Performance().resizeAttempts;
    // Five intervals pass without a new attempt. A shrink held up by pinned data is retried by
    // timer, but one that only waits for compaction is not.
    world.system.AdvanceTime(5000);
    EXPECT_EQ(Performance().resizeAttempts, attempts);
}

TEST_F(ControlFixture, CanExpandGrowsByAtMost200MiBUpToTheConfiguredPagesOrWhenReservesRunShort)
{
    // The growth step in whole pages: 209715200 bytes are 200 MiB.
    const std::uint64_t growthPages = 209715200 / pageSize;
    // Created but not yet initialised, so the first cases depend on the configured size alone. The
    // free pages of an open cache come into play only in the last check.
    world.CreateAdapter(InMemory());
    Reconfigure({SizeMiB(1000)});
    const std::uint64_t configuredPages = 1000 * mebibyte / pageSize;
    struct Case
    {
        const char* name;
        std::uint64_t initialized;
        std::uint64_t filePages;
        bool expected;
        // The file size to grow to, in pages; it stays 0 when growth is refused.
        std::uint64_t newPages;
    };
    // With nothing used, all growthPages are still unused and no growth is needed. With one page
    // used, fewer than a full step remain, so the file may grow by one step to 2 * growthPages. In
    // the last case a full step would pass the configured size, so the answer is capped at
    // configuredPages.
    const std::vector<Case> cases{
        {"200 MiB never used", 0, growthPages, false, 0},
        {"less than 200 MiB never used", 1, growthPages, true, 2 * growthPages},
        {"capped by the configured size", configuredPages, configuredPages, true, configuredPages},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        std::uint64_t newPages = 0;
        EXPECT_EQ(InAdapter([&](CacheAdapter& actor) {
                      return actor.CanExpand(test.initialized, test.filePages, &newPages);
                  }),
                  test.expected);
        EXPECT_EQ(newPages, test.newPages);
        // The size is optional: with a null pointer the decision must be the same.
        EXPECT_EQ(InAdapter([&](CacheAdapter& actor) {
                      return actor.CanExpand(test.initialized, test.filePages, nullptr);
                  }),
                  test.expected);
    }
    // A small cache's free pages are below the reserves' headroom: it may always grow.
    Reconfigure({SizeMiB(4)});
    world.Initialize();
    // The same arguments were refused in the first case above, when no cache was open. Now the
    // shortage of free pages decides, so growth is allowed.
    EXPECT_TRUE(
        InAdapter([&](CacheAdapter& actor) { return actor.CanExpand(0, growthPages, nullptr); }));
}

TEST_F(ControlFixture, DiskSpaceIsThatOfTheCacheVolumeAndItsFailureIsLoggedNotThrown)
{
    // Must exist before the start, because the lines checked next are written while the cache is
    // being enabled.
    LogCapture capture;
    Start(OnDisk());
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Available disk space: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Configured size: 4MiB"));

    std::uint64_t available = 0;
    std::uint64_t total = 0;
    ASSERT_TRUE(
        InAdapter([&](CacheAdapter& actor) { return actor.GetDiskSpace(&available, &total); }));
    // Asks the operating system about the same folder, so the test works on a volume of any size.
    const std::filesystem::space_info volume = std::filesystem::space(world.Folder().string());
    EXPECT_EQ(total, volume.capacity);
    // The free space may change between the two queries when anything else writes to the volume,
    // so 64 MiB of difference are allowed. The capacity above must match exactly.
    EXPECT_NEAR(static_cast<double>(available), static_cast<double>(volume.available),
                64.0 * mebibyte);

    // The volume's path gone (an external drive unplugged): no answer, a warning.
    const boost::filesystem::path moved = world.Folder().string() + "-moved";
    boost::filesystem::rename(world.Folder(), moved);
    const bool answered =
        InAdapter([&](CacheAdapter& actor) { return actor.GetDiskSpace(&available, &total); });
    // Moved back before any check is made, so the world finds its folder again whatever the
    // outcome.
    boost::filesystem::rename(moved, world.Folder());
    EXPECT_FALSE(answered);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Cannot get disk space information! Reason: No such file or "
                                 "directory"));
}

TEST_F(ControlFixture, AnInMemoryCacheLogsNoDiskSpaceAtEnable)
{
    LogCapture capture;
    Start(InMemory());
    // Shows that the enable ran and was captured; otherwise the absence of the other line would
    // prove nothing.
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Cache enabled."));
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Available disk space: "));
}

// ---- backend limits and writes ------------------------------------------------------------------

// Fills a cache of 20 pages whose uploads never finish until three writers wait for pages,
// stops the write-back's draining with `stop`, which must fail exactly those three with
// `error`, then lets the uploads finish, calls `resume` and checks that writing and uploading
// work again.
void CheckWaitingWritersFailAndWritingResumes(ControlFixture& test,
                                              const std::function<void()>& stop,
                                              const std::string& error,
                                              const std::function<void()>& resume)
{
    CacheAdapterWorld& world = test.world;
    test.Start(InMemory(), {Capacity(20 * pageSize)});
    // With uploads held, dirty pages cannot be given back, so each further write takes another
    // page until none is left.
    world.recording->holdOperations = {"Put"};
    const FileId file(2, 5);
    std::vector<std::future<void>> waiting;
    // Forty tries are twice the number of pages, so the loop also ends if no write ever has to
    // wait. It stops early at the third waiting writer.
    for (std::int32_t index = 0; index < 40 && waiting.size() < 3; ++index)
    {
        std::future<void> write = test.SendWrite(file, index);
        world.system.RunUntilIdle();
        // A write that is ready at this point was taken by the cache and must have no error. One
        // that is not ready waits for a page.
        if (IsReady(write))
        {
            ASSERT_EQ(ErrorOf(write), "") << "write " << index;
        }
        else
        {
            waiting.push_back(std::move(write));
        }
    }
    ASSERT_EQ(waiting.size(), 3u) << "the cache never ran out of pages";

    // stop has to run the actors itself. Nothing here runs them again before the waiting writes
    // are checked.
    stop();
    for (std::future<void>& write : waiting)
    {
        ASSERT_TRUE(IsReady(write));
        EXPECT_EQ(ErrorOf(write), error);
    }

    // Cleared before the release, or the uploads of the forced flush below would be held again and
    // the flush would never end.
    world.recording->holdOperations.clear();
    world.recording->ReleaseAll();
    world.system.RunUntilIdle();
    resume();
    world.Call(&CacheControl::ForceFlushAll);
    // No dirty data is left, so the writes taken before the stop were all uploaded after it. The
    // stop failed the waiting writers but did not lose accepted data.
    EXPECT_EQ(test.Performance().dirtyBytes, 0u);
    // Block 100 lies beyond the at most forty written above, so this write needs a page of its
    // own.
    std::future<void> later = test.SendWrite(file, 100);
    world.system.RunUntilIdle();
    ASSERT_TRUE(IsReady(later));
    EXPECT_EQ(ErrorOf(later), "");
}

// With a limit of 0 no upload can start, so waiting for one to free a page would have no end. The
// writers are told instead that the store cannot be reached.
TEST_F(ControlFixture, APutLimitOf0FailsTheWaitingWritersAndALaterLimitResumes)
{
    CheckWaitingWritersFailAndWritingResumes(
        *this, [this] { world.SetPutLimit(0); }, "Object store is not accessible.",
        [this] { world.SetPutLimit(8); });
}

TEST_F(ControlFixture, DisablingBackendWritesFailsTheWaitingWritersAndEnablingResumes)
{
    // Declared outside both functions, because the stop fills it and the resume checks it.
    std::future<void> disabled;
    CheckWaitingWritersFailAndWritingResumes(
        *this,
        [&] {
            // Sent and not called: the disable finishes only after the running uploads, which are
            // still held here, so waiting for its answer would never return.
            disabled = world.Send(0, &CacheControl::DisableBackendWrites);
            world.system.RunUntilIdle();
        },
        "Backend writes disabled",
        [&] {
            // The disable waited for the uploads still running.
            ASSERT_TRUE(IsReady(disabled));
            world.Call(&CacheControl::EnableBackendWrites);
        });
}

TEST_F(ControlFixture, LimitsReachTheCacheFromRegistrationOnWhileTheSchedulerRuns)
{
    // A limit of 0 handed over at registration must not be lost.
    world.CreateAdapter(InMemory());
    // Set after the adapter is created but before it is initialised, so the scheduler already has
    // a limit of 0 when the cache registers its handlers.
    world.SetPutLimit(0);
    world.Initialize();
    EXPECT_EQ(world.schedulerActor->PutHandlerCount(), 1u);
    EXPECT_EQ(world.schedulerActor->GetHandlerCount(), 1u);
    EXPECT_EQ(Performance().backendWritesLimit, 0u);

    world.SetPutLimit(3);
    // No formula is fixed for how the cache turns a put limit into its own: 3 must give something
    // above 0, and 5 something above that.
    const std::uint64_t limitOf3 = Performance().backendWritesLimit;
    EXPECT_GT(limitOf3, 0u);
    world.SetPutLimit(5);
    EXPECT_GT(Performance().backendWritesLimit, limitOf3);

    world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    // Disabling must remove both handlers, or the scheduler would go on passing limits to a cache
    // that no longer serves.
    EXPECT_EQ(world.schedulerActor->PutHandlerCount(), 0u);
    EXPECT_EQ(world.schedulerActor->GetHandlerCount(), 0u);
}

TEST_F(ControlFixture, WithoutARunningSchedulerTheCacheKeepsItsDefaultLimit)
{
    world.CreateAdapter(InMemory());
    world.SetPutLimit(0);
    // Stopped before the cache initialises, so nobody passes on the limit of 0 set above. The
    // cache then keeps its default of 32 and does not start out blocked.
    world.system.StopActor(world.scheduler, 10);
    world.system.RunUntilIdle();
    world.Initialize();
    EXPECT_EQ(world.Call(&CacheControl::GetCacheInfo).opened, true);
    EXPECT_EQ(Performance().backendWritesLimit, 32u);
    // The disable, too, must finish without a scheduler to answer it.
    world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    EXPECT_EQ(world.Call(&CacheControl::GetCacheInfo).opened, false);
}

// ---- reports ------------------------------------------------------------------------------------

TEST_F(ControlFixture, StatisticsAndReportsFollowTheServingCache)
{
    Start();
    const FileId written(4, 1);
    const FileId read(4, 2);
    StoreBelow(read, 2);
    Read(read, 0, 2);
    for (std::int32_t index = 0; index < 3; ++index)
    {
        auto write = SendWrite(written, index);
        world.system.RunUntilIdle();
        ASSERT_EQ(ErrorOf(write), "");
    }
    const BlockStore::CachePerformance performance = Performance();
    // Two pages come from the read and three from the writes.
    EXPECT_EQ(performance.usedPages, 5u);
    EXPECT_GT(performance.dirtyBytes, 0u);
    // Only the written file is listed; blocks loaded by a read are not dirty.
    EXPECT_EQ(world.Call(&CacheControl::GetDirtyObjects), std::unordered_set<FileId>{written});

    const BlockStore::CacheInfo info = world.Call(&CacheControl::GetCacheInfo);
    EXPECT_TRUE(info.opened);
    EXPECT_EQ(info.pageSize, pageSize);
    EXPECT_FALSE(info.cacheId.empty());
    const Config::EffectiveConfigMap effective =
        world.Call(&Config::Configurable::GetEffectiveConfig);
    EXPECT_EQ(effective.at("DataCache.Id").setting->AsString(), info.cacheId);
    EXPECT_EQ(effective.at("DataCache.Location").setting->AsString(), "");

    // Uploaded, the data is no longer dirty.
    world.Call(&CacheControl::ForceFlushAll);
    EXPECT_TRUE(world.Call(&CacheControl::GetDirtyObjects).empty());
    EXPECT_EQ(Performance().dirtyBytes, 0u);
}

TEST_F(ControlFixture, ADisabledCacheAnswersEmptyReportsAndRefusesOnlyPruneAndEnablingWrites)
{
    Start();
    const FileId file(5, 1);
    StoreBelow(file, 2);
    Read(file, 0, 2, BlockStore::GetRequest::PIN_BLOCKS);
    // Kept from the serving cache, so that the Id reported after the disable can be compared with
    // it.
    const std::string id = world.Call(&CacheControl::GetCacheInfo).cacheId;
    world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);

    EXPECT_THROW(world.Call(&CacheControl::PruneCache), BlockStore::CacheStoppedException);
    try
    {
        world.Call(&CacheControl::EnableBackendWrites);
        ADD_FAILURE() << "backend writes enabled on a disabled cache";
    }
    catch (const InvalidStateException& error)
    {
        EXPECT_EQ(TextOf(error), "Cannot enable backend writes on disabled cache.");
    }
    // None of these has a serving cache to act on, and each must still return without an error.
    // The name is printed when one of them throws.
    for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"DisableBackendWrites", [&] { world.Call(&CacheControl::DisableBackendWrites); }},
             {"DropCache", [&] { world.Call(&CacheControl::DropCache); }},
             {"Unpin", [&] { world.Call(&CacheControl::Unpin, file); }},
             {"UnpinAll", [&] { world.Call(&CacheControl::UnpinAll); }},
             {"ScheduleRepinAll", [&] { world.Call(&CacheControl::ScheduleRepinAll); }},
             {"SetBackendPutLimit", [&] { world.Call(&CacheControl::SetBackendPutLimit, 4u); }},
         })
    {
        EXPECT_NO_THROW(call()) << name;
    }
    // The pages were pinned before the disable, so 0 means only that no cache is serving. The pins
    // show again once it is enabled at the end.
    EXPECT_EQ(world.Call(&CacheControl::GetPinnedPages, ExtendedObjectId(file)), 0u);
    EXPECT_TRUE(world.Call(&CacheControl::GetDirtyObjects).empty());
    EXPECT_FALSE(world.Call(&CacheControl::GetCacheInfo).opened);
    EXPECT_EQ(world.Call(&CacheControl::GetCacheInfo).pageSize, 0u);
    EXPECT_EQ(Performance().totalReads, 0u);
    // UnpinAll and ScheduleRepinAll were among the calls, but on a disabled cache they unpin
    // nothing, so the observer must not be told.
    EXPECT_TRUE(world.observerActor->calls.empty());

    // Size and Capacity are reported without a value; Location and Id still are.
    const Config::EffectiveConfigMap effective =
        world.Call(&Config::Configurable::GetEffectiveConfig);
    EXPECT_FALSE(effective.at("DataCache.Size").setting.has_value());
    EXPECT_FALSE(effective.at("DataCache.Capacity").setting.has_value());
    EXPECT_EQ(effective.at("DataCache.Id").setting->AsString(), id);
    EXPECT_TRUE(effective.at("DataCache.Location").setting.has_value());

    // Enabled again, the pinned data is still there.
    world.Call(&CacheControl::EnableCache, CacheResetPolicy::Keep);
    // Both pages are still pinned, so the DropCache, Unpin and UnpinAll sent while the cache was
    // disabled did not touch its kept contents.
    EXPECT_EQ(world.Call(&CacheControl::GetPinnedPages, ExtendedObjectId(file)), 2u);
}

TEST_F(ControlFixture, TheApplyStatusReportsAPendingMoveWithTheLastLocationProblem)
{
    const std::string missing = (world.Folder() / "unplugged").string();
    // Set before the start, so the first enable already meets a location that does not exist. The
    // cache stays where it is and the move remains pending.
    world.SetSetting("Location", missing);
    Start(OnDisk());
    const Config::ConfigApplyStatusList status = world.Call(&Config::Configurable::GetConfigStatus);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].first, "DataCache.Location");
    EXPECT_EQ(status[0].second.state, 1);
    EXPECT_EQ(status[0].second.identifier, "Cache.Location.NotFound");
    EXPECT_EQ(status[0].second.message, "The user specified cache location " + missing +
                                            " does not exist. Specify an existing location and "
                                            "try again.");
    EXPECT_EQ(status[0].second.code, 1u);

    // A new Location clears the problem; the move stays pending until the next enable.
    const std::string other = (world.Folder() / "other").string();
    // This test does not create the new folder either, yet no problem is reported, since a
    // location is only tried at an enable. The change reaches the running adapter without a
    // restart.
    world.SetSetting("Location", other);
    const Config::ConfigApplyStatusList cleared =
        world.Call(&Config::Configurable::GetConfigStatus);
    ASSERT_EQ(cleared.size(), 1u);
    // State, message and identifier are reset, while the entry itself and its code stay the same
    // because the move is still to come.
    EXPECT_EQ(cleared[0].second.state, 0);
    EXPECT_EQ(cleared[0].second.message, "");
    EXPECT_EQ(cleared[0].second.identifier, "");
    EXPECT_EQ(cleared[0].second.code, 1u);

    // Back at the location in use: nothing pending, nothing reported.
    world.SetSetting("Location", "");
    EXPECT_TRUE(world.Call(&Config::Configurable::GetConfigStatus).empty());
}

TEST_F(ControlFixture, OnlyAReclaimThatGaveUpPinnedPagesTellsTheObserver)
{
    Start();
    // The call that must stay silent comes first, so the single notification counted below belongs
    // to the second call alone.
    InAdapter([](CacheAdapter& actor) { actor.NotifyUnpinned(false); });
    EXPECT_TRUE(world.observerActor->calls.empty());
    InAdapter([](CacheAdapter& actor) { actor.NotifyUnpinned(true); });
    ASSERT_EQ(world.observerActor->calls.size(), 1u);
    EXPECT_EQ(world.observerActor->calls[0].operation, "OnAllUnpinned");
}

TEST_F(ControlFixture, ScheduleRepinAllUnpinsEverythingThenTellsTheObserverOnce)
{
    Start();
    const FileId file(6, 1);
    StoreBelow(file, 3);
    Read(file, 0, 3, BlockStore::GetRequest::PIN_BLOCKS);
    ASSERT_EQ(world.Call(&CacheControl::GetPinnedPages, ExtendedObjectId(file)), 3u);

    // Running the actors until idle lets everything the call sets off finish, the message to the
    // observer included, before the result is taken and checked.
    auto scheduled = world.Send(0, &CacheControl::ScheduleRepinAll);
    world.system.RunUntilIdle();
    scheduled.get();
    EXPECT_EQ(world.Call(&CacheControl::GetPinnedPages, ExtendedObjectId(file)), 0u);
    // One notification stands for all three pages; the observer is not told page by page.
    ASSERT_EQ(world.observerActor->calls.size(), 1u);
    EXPECT_EQ(world.observerActor->calls[0].operation, "OnAllUnpinned");
}

} // namespace CacheAdapterControlTestLocal
