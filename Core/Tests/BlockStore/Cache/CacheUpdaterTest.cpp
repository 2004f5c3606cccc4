#include "BlockStore/Cache/CacheUpdater.h"

#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Cache/ObjectFlushPausedException.h"
#include "BlockStore/Cache/WriteBackFixture.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CacheUpdaterTestLocal {

using namespace BlockStore;
using namespace WriteBackFixtureLocal;

// Records the runs asked for; the tests run them themselves.
class RecordingDeferredUpdateHelper final : public DeferredUpdateHelper
{
public:
    void ScheduleDeferredUpdate(std::uint64_t delay, std::shared_ptr<CacheUpdater>) override
    {
        delays.push_back(delay);
    }
    void RunDeferredUpdate(std::shared_ptr<CacheUpdater> updater) override
    {
        updater->ProcessUpdates();
    }

    std::vector<std::uint64_t> delays;
};

class CacheUpdaterTest : public ::testing::Test, protected WriteBackWorld
{
protected:
    CacheUpdaterTest()
    {
        cache.deferredUpdateHelper = &helper;
        updater = OnCache([this] {
            return std::make_shared<CacheUpdater>(&cache, CacheUpdater::defaultInFlightBudget,
                                                  quietAtOnce);
        });
    }

    ~CacheUpdaterTest() override
    {
        next->holdOperations.clear();
        next->ReleaseAll();
        OnCache([this] {
            updater->Disable();
            updater.reset();
        });
    }

    // Enables with no upload delay, so every dirty page is due at once.
    void Enable(std::uint64_t uploadDelay = 0, std::uint64_t interval = 500)
    {
        CacheSettings settings(pageSize, true);
        settings.uploadDelay = uploadDelay;
        settings.scheduleUploadInterval = interval;
        OnCache([&] { updater->Enable(settings); });
    }

    // Starts a script on the cache actor without waiting for it.
    template <typename Function>
    auto Start(Function function)
    {
        auto done = ActorsTest::SendScript(runner.actor, std::move(function));
        runner.system.RunUntilIdle();
        return done;
    }

    void Step() { runner.system.RunUntilIdle(); }

    bool IsDirty(const PageDescriptor& page) { return pageMap->GetDirtyTime(page.pageId) != 0; }

    // The calls of one operation the store below received, in order.
    std::vector<StageTest::StoreCall> CallsOf(const std::string& operation) const
    {
        std::vector<StageTest::StoreCall> found;
        std::copy_if(
            next->calls.begin(), next->calls.end(), std::back_inserter(found),
            [&operation](const StageTest::StoreCall& call) { return call.operation == operation; });
        return found;
    }

    // Where the store below received the file's Flush calls and its last Put.
    struct CommitOrder
    {
        std::vector<std::size_t> flushes;
        std::size_t lastPut = 0;
    };
    CommitOrder CommitOrderOf(const FileId& file) const
    {
        CommitOrder order;
        for (std::size_t i = 0; i < next->calls.size(); ++i)
        {
            const StageTest::StoreCall& call = next->calls[i];
            if (call.operation == "Put" && call.id == ExtendedObjectId(file))
            {
                order.lastPut = i;
            }
            if (call.operation == "Flush" && call.ids == VecINodeIds{file})
            {
                order.flushes.push_back(i);
            }
        }
        return order;
    }

    // A budget below one page lets one upload go at a time.
    void UseOneUploadAtATime()
    {
        OnCache([&] {
            updater->Disable();
            updater = std::make_shared<CacheUpdater>(&cache, pageSize / 2, quietAtOnce);
        });
    }

    // Most cases here are about the uploads, not about when a file is committed: a file counts
    // as quiet at once, so it is committed as soon as its pages are all up.
    static constexpr std::uint64_t quietAtOnce = 0;

    RecordingDeferredUpdateHelper helper;
    std::shared_ptr<CacheUpdater> updater;
};

TEST_F(CacheUpdaterTest, InFlightMaximumFollowsTheBackendWriteLimit)
{
    struct Case
    {
        std::uint32_t limit;
        std::uint64_t maximum;
    };
    for (const Case& test :
         {Case{3, 30}, Case{64, 640}, Case{100, 640}, Case{641, 641}, Case{1000, 1000},
          Case{429'496'729, 429'496'729}, Case{429'496'730, 429'496'730}, Case{0, 0}})
    {
        SCOPED_TRACE(test.limit);
        EXPECT_EQ(CacheUpdater::MaxUpdateRequestsFor(test.limit), test.maximum);
    }
    EXPECT_EQ(updater->GetMaxUpdateRequests(), CacheUpdater::defaultMaxUpdateRequests);

    LogCapture capture("DataCache");
    OnCache([&] { updater->SetMaxUpdateRequests(0); });
    EXPECT_FALSE(updater->IsBackendAccessible());
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Cache updates paused."));
    OnCache([&] { updater->SetMaxUpdateRequests(64); });
    EXPECT_TRUE(updater->IsBackendAccessible());
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Cache updates resumed."));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Max update requests = 640"));
    // 100 gives 640 as well: nothing changes, nothing is logged.
    const std::size_t records = capture.GetRecords().size();
    OnCache([&] { updater->SetMaxUpdateRequests(100); });
    EXPECT_EQ(capture.GetRecords().size(), records);
}

TEST_F(CacheUpdaterTest, RunUploadsEveryDuePageAndCountsTheBytes)
{
    const PageDescriptor a0 = WriteDirtyPage(7, 0, "a0");
    const PageDescriptor a1 = WriteDirtyPage(7, 1, "a1");
    const PageDescriptor b0 = WriteDirtyPage(8, 0, "b0");
    Enable();
    ASSERT_EQ(helper.delays, std::vector<std::uint64_t>{500});
    std::vector<std::uint32_t> flags;
    next->putReply = [&flags](const PutRequest& request) { flags.push_back(request.flags); };

    OnCache([&] { updater->ProcessUpdates(); });

    const std::vector<StageTest::StoreCall> puts = CallsOf("Put");
    ASSERT_EQ(puts.size(), 3u);
    // Oldest first.
    EXPECT_EQ(puts[0].id, ExtendedObjectId(FileId(1, 7)));
    EXPECT_EQ(puts[2].id, ExtendedObjectId(FileId(1, 8)));
    // Every upload leaves its layout held below, and each file is committed once, after all of
    // its uploads.
    EXPECT_EQ(flags, std::vector<std::uint32_t>(3, PutRequest::MORE_OF_FILE_FOLLOWS));
    ASSERT_EQ(next->calls.size(), 5u);
    for (const FileId& file : {FileId(1, 7), FileId(1, 8)})
    {
        SCOPED_TRACE(file);
        const CommitOrder order = CommitOrderOf(file);
        ASSERT_EQ(order.flushes.size(), 1u);
        EXPECT_GT(order.flushes[0], order.lastPut);
    }
    for (const PageDescriptor& page : {a0, a1, b0})
    {
        EXPECT_FALSE(IsDirty(page));
    }
    EXPECT_EQ(cache.backendBytesWritten, a0.storedBytes + a1.storedBytes + b0.storedBytes);
    EXPECT_EQ(cache.backendWritesCompleted, 3u);
    EXPECT_EQ(updater->GetRequestCount(), 0u);
    EXPECT_EQ(updater->GetOutstandingUpdates(), 0u);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
    // A clean run asks for no follow-up; the one scheduled run was this one.
    EXPECT_EQ(updater->GetScheduledRuns(), 0);
    EXPECT_EQ(helper.delays.size(), 1u);
}

TEST_F(CacheUpdaterTest, UploadDelayKeepsYoungPagesForALaterRun)
{
    const PageDescriptor page = WriteDirtyPage(7, 0, "young");
    Enable(60'000'000);

    OnCache([&] { updater->ProcessUpdates(); });

    EXPECT_TRUE(next->calls.empty());
    EXPECT_TRUE(IsDirty(page));
    // Dirty data left: a delayed run follows.
    EXPECT_EQ(helper.delays, (std::vector<std::uint64_t>{500, 500}));
}

TEST_F(CacheUpdaterTest, NewerUploadWaitsForTheOlderOneOfItsFileAndFailsWithIt)
{
    const PageDescriptor older = WriteDirtyPage(7, 0, "older");
    const PageDescriptor newer = WriteDirtyPage(7, 1, "newer");
    Enable();
    next->FailNext("Put", IoException("store down"));
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldCount(), 2u);

    next->Release(1);
    Step();
    // The newer upload is done but must not complete before the older one.
    EXPECT_EQ(updater->GetRequestCount(), 2u);
    next->Release(0);
    Step();
    run.get();

    // Both pages stay dirty for a retry: the newer one did reach the store below, but completed
    // alone it would give the file a size that reaches past the block that failed. Nothing of
    // the file is counted written and no metadata change goes out.
    EXPECT_TRUE(IsDirty(older));
    EXPECT_TRUE(IsDirty(newer));
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    EXPECT_EQ(cache.backendWritesFailed, 1u);
    EXPECT_EQ(cache.backendBytesWritten, 0u);
    EXPECT_EQ(cache.backendWritesCompleted, 0u);
    EXPECT_EQ(updater->GetRequestCount(), 0u);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
    EXPECT_EQ(helper.delays.size(), 2u);

    // The retry uploads both and gives the file its size in one change.
    next->holdOperations.clear();
    OnCache([&] { updater->ProcessUpdates(); });
    EXPECT_FALSE(IsDirty(older));
    EXPECT_FALSE(IsDirty(newer));
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
    EXPECT_EQ(cache.fileNodeUpdater.updates[0].second.blockSize, std::string("newer").size());
}

// What others see of a file comes from its committed layout and its metadata changes: a layout
// that takes a rewrite's blocks one by one, or a size that reaches blocks still only in the
// cache, shows them a torn file. Each file's uploads stay held below and their pages dirty until
// its last dirty page is up; then the file is committed once and its change goes out once,
// whatever the uploads' grouping. One upload at a time: the held pages take no place in flight.
TEST_F(CacheUpdaterTest, AFileIsCommittedOnceWhenItsLastDirtyPageIsUploaded)
{
    UseOneUploadAtATime();
    std::vector<PageDescriptor> pages;
    for (std::uint32_t block = 0; block < 12; ++block)
    {
        pages.push_back(WriteDirtyPage(7, block, std::string(block + 1, 'x')));
    }
    const PageDescriptor other = WriteDirtyPage(8, 0, "other");
    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldCount(), 1u);
    next->Release(0);
    Step();
    // The first page is below and held there; the next one is on its way.
    EXPECT_TRUE(IsDirty(pages[0]));
    EXPECT_EQ(updater->GetHeldCount(), 1u);
    EXPECT_EQ(next->HeldCount(), 1u);
    EXPECT_TRUE(CallsOf("Flush").empty());
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    while (next->HeldCount() != 0)
    {
        next->Release(0);
        Step();
        const bool committed = !CommitOrderOf(FileId(1, 7)).flushes.empty();
        const std::size_t dirty = static_cast<std::size_t>(
            std::count_if(pages.begin(), pages.end(),
                          [this](const PageDescriptor& page) { return IsDirty(page); }));
        EXPECT_EQ(dirty, committed ? 0u : pages.size());
        const bool changed =
            std::any_of(cache.fileNodeUpdater.updates.begin(), cache.fileNodeUpdater.updates.end(),
                        [](const auto& update) { return update.first == FileId(1, 7); });
        EXPECT_EQ(changed, committed);
    }
    run.get();
    for (const PageDescriptor& page : pages)
    {
        EXPECT_FALSE(IsDirty(page));
    }
    EXPECT_FALSE(IsDirty(other));
    const CommitOrder order = CommitOrderOf(FileId(1, 7));
    ASSERT_EQ(order.flushes.size(), 1u);
    EXPECT_GT(order.flushes[0], order.lastPut);
    EXPECT_EQ(CommitOrderOf(FileId(1, 8)).flushes.size(), 1u);
    std::map<FileId, std::vector<std::uint64_t>> sizesOfFile;
    for (const auto& [id, operation] : cache.fileNodeUpdater.updates)
    {
        sizesOfFile[id].push_back(operation.blockSize);
    }
    EXPECT_EQ(sizesOfFile[FileId(1, 7)], std::vector<std::uint64_t>{12});
    EXPECT_EQ(sizesOfFile[FileId(1, 8)], std::vector<std::uint64_t>{5});
    EXPECT_EQ(updater->GetHeldCount(), 0u);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
}

enum class Trigger : std::uint8_t
{
    FlushOfTheFile,
    FlushRun,
    WriteWaitingForPages,
    Disable,
    Quiet,
};

class CacheUpdaterCommitTest : public CacheUpdaterTest,
                               public ::testing::WithParamInterface<Trigger>
{};

// A file whose pages are all up is committed only when something needs the commit: committed at
// every such moment, a file whose writer is slower than the uploads reaches others in steps. Until
// then its pages stay dirty (a kill uploads them again) and later runs neither commit nor send
// them; the trigger then commits the file once, after its last put, with one metadata change.
TEST_P(CacheUpdaterCommitTest, AFileWhosePagesAreAllUpIsCommittedOnlyWhenSomethingNeedsIt)
{
    OnCache([&] {
        updater->Disable();
        updater = std::make_shared<CacheUpdater>(&cache);
    });
    const PageDescriptor a0 = WriteDirtyPage(7, 0, "a0");
    const PageDescriptor a1 = WriteDirtyPage(7, 1, "a1");
    const FileId file(1, 7);
    Enable();
    OnCache([&] { updater->ProcessUpdates(); });
    OnCache([&] { updater->ProcessUpdates(); });
    EXPECT_TRUE(CallsOf("Flush").empty());
    EXPECT_TRUE(IsDirty(a0));
    EXPECT_TRUE(IsDirty(a1));
    EXPECT_EQ(updater->GetHeldCount(), 2u);
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    switch (GetParam())
    {
    case Trigger::FlushOfTheFile:
    {
        auto waiter = Start([&] { updater->AwaitFlush(file); });
        EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        OnCache([&] { updater->ProcessUpdates(); });
        Step();
        waiter.get();
        break;
    }
    case Trigger::FlushRun:
        OnCache([&] { updater->FlushAll(); });
        break;
    case Trigger::WriteWaitingForPages:
        cache.writesWaiting = true;
        OnCache([&] { updater->ProcessUpdates(); });
        break;
    case Trigger::Disable:
        OnCache([&] { updater->Disable(); });
        break;
    case Trigger::Quiet:
        // The run above found it held for the first time; the runs a quiet file waits for.
        ASSERT_EQ(updater->GetQuietRuns(), CacheUpdater::defaultLeastQuietRuns);
        for (std::uint64_t run = 1; run < updater->GetQuietRuns(); ++run)
        {
            OnCache([&] { updater->ProcessUpdates(); });
        }
        EXPECT_TRUE(CallsOf("Flush").empty());
        EXPECT_TRUE(IsDirty(a0));
        OnCache([&] { updater->ProcessUpdates(); });
        break;
    }
    EXPECT_EQ(CallsOf("Put").size(), 2u);
    const CommitOrder order = CommitOrderOf(file);
    ASSERT_EQ(order.flushes.size(), 1u);
    EXPECT_GT(order.flushes[0], order.lastPut);
    EXPECT_FALSE(IsDirty(a0));
    EXPECT_FALSE(IsDirty(a1));
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
    EXPECT_EQ(cache.fileNodeUpdater.updates[0].first, file);
    EXPECT_EQ(updater->GetHeldCount(), 0u);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
}

// A page of the file written between the runs starts the quiet count again: a writer that keeps
// writing, however slowly, is not published while it writes.
TEST_F(CacheUpdaterTest, AWriteStartsAQuietFilesCountAgain)
{
    OnCache([&] {
        updater->Disable();
        updater = std::make_shared<CacheUpdater>(&cache);
    });
    WriteDirtyPage(7, 0, "a0");
    Enable();
    OnCache([&] { updater->ProcessUpdates(); });
    for (std::uint32_t block = 1; block < 2 * updater->GetQuietRuns(); ++block)
    {
        WriteDirtyPage(7, block, "a");
        OnCache([&] { updater->ProcessUpdates(); });
    }
    EXPECT_EQ(CallsOf("Put").size(), 2 * updater->GetQuietRuns());
    EXPECT_TRUE(CallsOf("Flush").empty());
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
}

// Quiet runs follow the delays: as many as the quiet time (a multiple of the upload delay) takes
// at one run each schedule interval, and no fewer than the least.
TEST_F(CacheUpdaterTest, QuietRunsFollowTheUploadDelay)
{
    OnCache([&] {
        updater->Disable();
        updater = std::make_shared<CacheUpdater>(&cache);
    });
    Enable(2000, 500);
    EXPECT_EQ(updater->GetQuietRuns(), 60u);
    OnCache([&] {
        updater->Disable();
        updater = std::make_shared<CacheUpdater>(&cache);
    });
    Enable(1, 100);
    EXPECT_EQ(updater->GetQuietRuns(), CacheUpdater::defaultLeastQuietRuns);
}

INSTANTIATE_TEST_SUITE_P(Triggers, CacheUpdaterCommitTest,
                         ::testing::Values(Trigger::FlushOfTheFile, Trigger::FlushRun,
                                           Trigger::WriteWaitingForPages, Trigger::Disable,
                                           Trigger::Quiet));

// A stop commits only what is wholly below: a file with a page not yet uploaded keeps its held
// pages dirty for the next start, and others see none of its rewrite.
TEST_F(CacheUpdaterTest, ADisableCommitsNoFileWithAPageNotYetUploaded)
{
    OnCache([&] {
        updater->Disable();
        updater = std::make_shared<CacheUpdater>(&cache);
    });
    const PageDescriptor a0 = WriteDirtyPage(7, 0, "a0");
    Enable();
    OnCache([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(updater->GetHeldCount(), 1u);
    const PageDescriptor a1 = WriteDirtyPage(7, 1, "a1");
    OnCache([&] { updater->Disable(); });
    EXPECT_TRUE(CallsOf("Flush").empty());
    EXPECT_TRUE(IsDirty(a0));
    EXPECT_TRUE(IsDirty(a1));
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    EXPECT_EQ(updater->GetHeldCount(), 0u);
}

// A held page written again (a write marks a page under upload KeepDirty) goes again with its new
// content, and the file is committed only after that upload: the walk neither stops at the held
// page nor loses the write.
TEST_F(CacheUpdaterTest, AHeldPageWrittenAgainGoesAgainBeforeItsFileIsCommitted)
{
    UseOneUploadAtATime();
    const PageDescriptor first = WriteDirtyPage(7, 0, "first");
    const PageDescriptor second = WriteDirtyPage(7, 1, "second");
    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    next->Release(0);
    Step();
    ASSERT_EQ(updater->GetHeldCount(), 1u);
    const PageDescriptor rewritten = Rewrite(first, "first again");
    cache.GetFlushingPages().Set(first.pageId, CacheBase::FlushingState::KeepDirty);
    while (next->HeldCount() != 0)
    {
        EXPECT_TRUE(CallsOf("Flush").empty());
        next->Release(0);
        Step();
    }
    run.get();

    EXPECT_FALSE(IsDirty(rewritten));
    EXPECT_FALSE(IsDirty(second));
    const std::vector<StageTest::StoreCall> puts = CallsOf("Put");
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(StageTest::DataOf(puts[2].written.at(0)), "first again");
    const CommitOrder order = CommitOrderOf(FileId(1, 7));
    ASSERT_EQ(order.flushes.size(), 1u);
    EXPECT_GT(order.flushes[0], order.lastPut);
    EXPECT_EQ(updater->GetHeldCount(), 0u);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
}

// The flushing-page table is keyed by page id alone, and a page id freed by a removal can come
// back at once with other content. Should an upload still listed for the old content ever find
// the id's entry gone (the writes and removals keep it; this case drops it by hand), the id's new
// content goes up with an upload of its own: the old upload's completion must neither mark that
// content clean (its page would turn evictable while its only copy is here) nor end the new
// upload's state (a write of the page would then not keep it dirty, and the page would go twice).
TEST_F(CacheUpdaterTest, AnOldUploadOfAPageIdUsedAgainLeavesTheNewContentAndItsUploadAlone)
{
    const PageDescriptor old = WriteDirtyPage(7, 0, "old");
    WriteDirtyPage(9, 0, "other");
    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldCount(), 2u);
    Commit([&] {
        pageMap->UnmapPages(ExtendedObjectId(old.objectId), BlockInterval{0, 1},
                            [](const PageDescriptor&) {});
        allocator->Delete({old});
    });
    cache.GetFlushingPages().Erase(old.pageId);
    const PageDescriptor reused = WriteDirtyPage(8, 0, "new");
    ASSERT_EQ(reused.pageId, old.pageId);
    const auto putsOfReused = [this] {
        const std::vector<StageTest::StoreCall> puts = CallsOf("Put");
        return std::count_if(puts.begin(), puts.end(), [](const StageTest::StoreCall& call) {
            return call.id == ExtendedObjectId(FileId(1, 8));
        });
    };

    // The other file's answer lets the run start the reused page's upload beside the old one.
    next->Release(1);
    Step();
    ASSERT_EQ(putsOfReused(), 1);
    ASSERT_EQ(next->HeldCount(), 2u);
    next->Release(0);
    Step();
    EXPECT_TRUE(IsDirty(reused));
    EXPECT_EQ(cache.GetFlushingPages().Get(reused.pageId), CacheBase::FlushingState::Sent);
    EXPECT_EQ(putsOfReused(), 1);

    while (next->HeldCount() != 0)
    {
        next->Release(0);
        Step();
    }
    run.get();
    EXPECT_FALSE(IsDirty(reused));
    EXPECT_EQ(putsOfReused(), 1);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
}

// A send that fails before its put is under way (an allocation failure, here an armed fault) sent
// nothing: the page must not stay marked as on its way, or no pass would pick it again and a
// flush of its file would wait for ever. The next pass uploads it, and the flush ends.
TEST_F(CacheUpdaterTest, APageWhoseSendFailsGoesWithTheNextPassAndItsFlushEnds)
{
    const PageDescriptor page = WriteDirtyPage(8, 0, "kept");
    Enable();
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    const ScopedAction disarm([&] { control->Disarm("Cache.BackendUpdateRequest.sending"); });
    control->Arm("Cache.BackendUpdateRequest.sending", "RaiseIoException", 1, 1);
    OnCache([&] { updater->ProcessUpdates(); });
    ASSERT_TRUE(CallsOf("Put").empty());
    EXPECT_TRUE(IsDirty(page));
    EXPECT_FALSE(cache.GetFlushingPages().Contains(page.pageId));
    EXPECT_EQ(updater->GetRequestCount(), 0u);

    auto waiter = Start([&] { updater->AwaitFlush(FileId(1, 8)); });
    // A few passes, so that a page left behind shows as a flush still waiting, not as a hang.
    for (int pass = 0;
         pass < 3 && waiter.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++pass)
    {
        OnCache([&] { updater->ProcessUpdates(); });
        Step();
    }
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    waiter.get();
    EXPECT_FALSE(IsDirty(page));
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
    const std::vector<StageTest::StoreCall> puts = CallsOf("Put");
    ASSERT_EQ(puts.size(), 1u);
    const Block* stored = next->Find(ExtendedObjectId(FileId(1, 8)), 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(StageTest::DataOf(*stored), "kept");
}

// The store below may drop what it holds of a file: its held uploads are released and go again,
// and the file is committed only once every page is up anew, though the walks that ask for its
// pages not yet up had passed the held ones already.
TEST_F(CacheUpdaterTest, AFileWhoseHeldUploadsAreReleasedIsCommittedOnlyAfterTheyGoAgain)
{
    UseOneUploadAtATime();
    const FileId file(1, 7);
    std::vector<PageDescriptor> pages;
    for (std::uint32_t block = 0; block < 3; ++block)
    {
        pages.push_back(WriteDirtyPage(7, block, std::string(block + 1, 'r')));
    }
    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    for (int answered = 0; answered < 2; ++answered)
    {
        next->Release(0);
        Step();
    }
    ASSERT_EQ(updater->GetHeldCount(), 2u);
    OnCache([&] { updater->ReleaseHeldUploads(file); });
    while (next->HeldCount() != 0)
    {
        EXPECT_TRUE(CommitOrderOf(file).flushes.empty());
        next->Release(0);
        Step();
    }
    run.get();

    for (const PageDescriptor& page : pages)
    {
        EXPECT_FALSE(IsDirty(page));
    }
    std::vector<std::uint64_t> blocksPut;
    for (const StageTest::StoreCall& call : CallsOf("Put"))
    {
        blocksPut.push_back(static_cast<std::uint64_t>(call.written.at(0).index));
    }
    EXPECT_EQ(blocksPut, (std::vector<std::uint64_t>{0, 1, 2, 0, 1, 2}));
    const CommitOrder order = CommitOrderOf(file);
    ASSERT_EQ(order.flushes.size(), 1u);
    EXPECT_GT(order.flushes[0], order.lastPut);
    EXPECT_EQ(updater->GetHeldCount(), 0u);
}

// A page that fails its check cannot go up, so its file's uploaded pages stay held and dirty:
// the file is not committed without it. A flush of the file fails at once with the reason, every
// time it is asked, instead of waiting for a commit that cannot come; once the block is written
// again the file goes up and is committed in one step.
TEST_F(CacheUpdaterTest, AFileWithADamagedPageFailsItsFlushesUntilTheBlockIsWrittenAgain)
{
    const FileId file(1, 7);
    const PageDescriptor first = WriteDirtyPage(7, 0, "first");
    PageDescriptor damaged = WriteDirtyPage(7, 1, "second");
    OnCache([&] { SavePage(damaged, MakeStoredBlock(1, "second", "other tag", 6)); });
    const PageDescriptor third = WriteDirtyPage(7, 2, "third");
    Enable();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE("flush " + std::to_string(attempt));
        auto flush = Start([&] { updater->AwaitFlush(file); });
        auto run = Start([&] { updater->ProcessUpdates(); });
        Step();
        run.get();
        ASSERT_EQ(flush.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "the flush waits for a commit that cannot come";
        EXPECT_NE(ThrownMessage<IoException>([&] { flush.get(); }).find("fails its check"),
                  std::string::npos);
        EXPECT_TRUE(CallsOf("Flush").empty()) << "committed without the damaged block";
        EXPECT_EQ(updater->GetHeldCount(), 2u);
        EXPECT_TRUE(IsDirty(first));
        EXPECT_TRUE(IsDirty(third));
        EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    }
    EXPECT_EQ(CallsOf("Put").size(), 2u) << "the held pages were sent again";

    const PageDescriptor fixed = Rewrite(damaged, "second again");
    auto flush = Start([&] { updater->AwaitFlush(file); });
    OnCache([&] { updater->ProcessUpdates(); });
    Step();
    flush.get();
    const std::vector<StageTest::StoreCall> puts = CallsOf("Put");
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(StageTest::DataOf(puts[2].written.at(0)), "second again");
    const CommitOrder order = CommitOrderOf(file);
    ASSERT_EQ(order.flushes.size(), 1u);
    EXPECT_GT(order.flushes[0], order.lastPut);
    for (const PageDescriptor& page : {first, fixed, third})
    {
        EXPECT_FALSE(IsDirty(page)) << page.blockId;
    }
    EXPECT_EQ(updater->GetHeldCount(), 0u);
    EXPECT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
}

// The store below drops what it held of a file when its commit fails: the file's pages stay
// dirty, and the next run uploads them again and commits.
TEST_F(CacheUpdaterTest, AFailedCommitLeavesTheFilesPagesDirtyForTheNextRun)
{
    const PageDescriptor a0 = WriteDirtyPage(7, 0, "a0");
    const PageDescriptor a1 = WriteDirtyPage(7, 1, "a1");
    Enable();
    next->FailNext("Flush", InvalidStateException("commit refused"));
    OnCache([&] { updater->ProcessUpdates(); });
    EXPECT_TRUE(IsDirty(a0));
    EXPECT_TRUE(IsDirty(a1));
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    EXPECT_EQ(updater->GetHeldCount(), 0u);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
    EXPECT_EQ(cache.backendWritesFailed, 1u);
    EXPECT_EQ(cache.backendWritesCompleted, 0u);
    // Dirty data left: a delayed run follows.
    EXPECT_EQ(helper.delays, (std::vector<std::uint64_t>{500, 500}));

    OnCache([&] { updater->ProcessUpdates(); });
    EXPECT_FALSE(IsDirty(a0));
    EXPECT_FALSE(IsDirty(a1));
    EXPECT_EQ(CallsOf("Put").size(), 4u);
    EXPECT_EQ(CallsOf("Flush").size(), 2u);
    EXPECT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
}

// A close waits for the file's commit below, not only for its uploads.
TEST_F(CacheUpdaterTest, AFlushOfAFileReturnsOnlyAfterItsCommitBelow)
{
    const PageDescriptor f0 = WriteDirtyPage(8, 0, "f0");
    const PageDescriptor f1 = WriteDirtyPage(8, 1, "f1");
    Enable();
    next->holdOperations = {"Flush"};
    auto waiter = Start([&] { updater->AwaitFlush(FileId(1, 8)); });
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldOperations(), std::vector<std::string>{"Flush"});
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(IsDirty(f0));
    EXPECT_TRUE(IsDirty(f1));

    next->ReleaseAll();
    Step();
    run.get();
    waiter.get();
    EXPECT_FALSE(IsDirty(f0));
    EXPECT_FALSE(IsDirty(f1));
}

// A truncation or removal of the file drops what its uploaded pages held: it must not come back
// over the cut with the file's next change.
TEST_F(CacheUpdaterTest, HeldMetadataOfACutFileIsForgotten)
{
    UseOneUploadAtATime();
    std::vector<PageDescriptor> pages;
    for (std::uint32_t block = 0; block < 11; ++block)
    {
        pages.push_back(WriteDirtyPage(7, block, std::string(20 - block, 'x')));
    }
    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    next->Release(0);
    Step();
    ASSERT_EQ(updater->GetHeldCount(), 1u);
    OnCache([&] { updater->ForgetHeldMetadata(FileId(1, 7)); });
    while (next->HeldCount() != 0)
    {
        next->Release(0);
        Step();
    }
    run.get();
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
    // The first page's 20 bytes are forgotten; the others reach 19 at most.
    EXPECT_EQ(cache.fileNodeUpdater.updates[0].second.blockSize, 19u);
}

// A shortening made while the store was away waits with the file's pages: its size goes out once,
// still a truncation, with the last page, and never while a page below it is only here. A file
// with nothing dirty holds nothing (its caller applies the size itself).
TEST_F(CacheUpdaterTest, AHeldTruncationGoesOutWithTheFilesLastDirtyPage)
{
    UseOneUploadAtATime();
    const std::vector<PageDescriptor> pages = {WriteDirtyPage(7, 0, std::string(10, 'a')),
                                               WriteDirtyPage(7, 1, std::string(20, 'b'))};
    FileMetadataOperation cut(5, 6, 25, 25, TieringData());
    cut.truncate = true;
    bool held = false;
    OnCache([&] { held = updater->HoldTruncation(FileId(1, 9), cut); });
    EXPECT_FALSE(held) << "a file without dirty pages";
    OnCache([&] { held = updater->HoldTruncation(FileId(1, 7), cut); });
    ASSERT_TRUE(held);

    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldCount(), 1u);
    next->Release(0);
    Step();
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    ASSERT_EQ(next->HeldCount(), 1u);
    next->Release(0);
    Step();
    run.get();
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
    const FileMetadataOperation& sent = cache.fileNodeUpdater.updates[0].second;
    EXPECT_TRUE(sent.truncate);
    EXPECT_EQ(sent.blockSize, 25u);
    EXPECT_FALSE(IsDirty(pages[0]) || IsDirty(pages[1]));

    // Gone out, it is held no more: the file's next page brings only its own change.
    next->holdOperations.clear();
    WriteDirtyPage(7, 2, std::string(4, 'c'));
    OnCache([&] { updater->FlushAll(); });
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 2u);
    EXPECT_FALSE(cache.fileNodeUpdater.updates[1].second.truncate);
}

// A truncation while the file's commit below is awaited gives the file its own change: the
// held one, from before the cut, must not follow it.
TEST_F(CacheUpdaterTest, AChangeForgottenWhileItsCommitIsAwaitedStaysForgotten)
{
    UseOneUploadAtATime();
    const PageDescriptor a0 = WriteDirtyPage(7, 0, "a0 reaching far");
    const PageDescriptor a1 = WriteDirtyPage(7, 1, "a1");
    Enable();
    next->holdOperations = {"Flush"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldOperations(), std::vector<std::string>{"Flush"});
    OnCache([&] { updater->ForgetHeldMetadata(FileId(1, 7)); });
    next->ReleaseAll();
    Step();
    run.get();
    EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
    EXPECT_FALSE(IsDirty(a0));
    EXPECT_FALSE(IsDirty(a1));
}

// A shortening made while the commit of the file's earlier uploads is awaited holds the file's
// newest size: that commit, once done, must not drop it with what it committed, or the size would
// never go out after the cut's own page.
TEST_F(CacheUpdaterTest, ATruncationHeldWhileTheFilesCommitIsAwaitedGoesOutWithItsPage)
{
    UseOneUploadAtATime();
    const PageDescriptor before = WriteDirtyPage(7, 0, "before the cut");
    Enable();
    next->holdOperations = {"Flush"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldOperations(), std::vector<std::string>{"Flush"});
    // The cut: what was held goes, its new last block is written, its size is held.
    OnCache([&] { updater->ForgetHeldMetadata(FileId(1, 7)); });
    const PageDescriptor last = WriteDirtyPage(7, 1, "cut");
    FileMetadataOperation cut(5, 6, 40, 40, TieringData());
    cut.truncate = true;
    bool held = false;
    auto hold = Start([&] { held = updater->HoldTruncation(FileId(1, 7), cut); });
    next->holdOperations.clear();
    next->ReleaseAll();
    Step();
    run.get();
    hold.get();
    ASSERT_TRUE(held);
    OnCache([&] { updater->FlushAll(); });
    EXPECT_FALSE(IsDirty(before) || IsDirty(last));
    // The first commit's change was forgotten by the cut; the cut's page brings the truncation.
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
    EXPECT_TRUE(cache.fileNodeUpdater.updates[0].second.truncate);
}

// A shortening (no new last block) made after the file's commit below and before its pages are
// recorded clean (another file's commit of the same pass is awaited) must not be held: no later
// upload of the file would carry it out.
TEST_F(CacheUpdaterTest, ATruncationAfterTheFilesCommitButBeforeItsPagesAreCleanGoesOut)
{
    const PageDescriptor a = WriteDirtyPage(7, 0, "a0");
    const PageDescriptor b = WriteDirtyPage(8, 0, "b0");
    Enable();
    next->holdOperations = {"Flush"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldOperations(), std::vector<std::string>{"Flush"});
    next->Release(0);
    Step();
    ASSERT_EQ(next->HeldOperations(), std::vector<std::string>{"Flush"})
        << "the second file's commit is not awaited";
    const FileId cutFile = CallsOf("Flush").at(0).ids.at(0);
    FileMetadataOperation cut(5, 6, 0, 0, TieringData());
    cut.truncate = true;
    bool held = false;
    auto hold = Start([&] { held = updater->HoldTruncation(cutFile, cut); });
    next->holdOperations.clear();
    next->ReleaseAll();
    Step();
    run.get();
    hold.get();
    OnCache([&] { updater->FlushAll(); });
    EXPECT_FALSE(IsDirty(a) || IsDirty(b));
    const bool sent = std::any_of(
        cache.fileNodeUpdater.updates.begin(), cache.fileNodeUpdater.updates.end(),
        [&](const auto& update) { return update.first == cutFile && update.second.truncate; });
    EXPECT_TRUE(!held || sent) << "the truncation was held and never went out";
}

TEST_F(CacheUpdaterTest, UploadsAnsweredTogetherCompleteWithOneChangeForEachFile)
{
    // Three files of three blocks; a later block holds more, so its metadata change says a
    // larger file size.
    std::vector<PageDescriptor> pages;
    for (std::uint64_t object = 7; object < 10; ++object)
    {
        for (std::uint32_t block = 0; block < 3; ++block)
        {
            pages.push_back(WriteDirtyPage(object, block,
                                           std::to_string(object) + std::string(block + 1, '.')));
        }
    }
    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });
    ASSERT_EQ(next->HeldCount(), pages.size());

    // The newest answers first, and all before the cache's actor runs again.
    while (next->HeldCount() != 0)
    {
        next->Release(next->HeldCount() - 1);
    }
    Step();
    run.get();

    for (const PageDescriptor& page : pages)
    {
        EXPECT_FALSE(IsDirty(page));
    }
    // One change per file, reaching as far as its last block.
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 3u);
    for (const auto& [id, operation] : cache.fileNodeUpdater.updates)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(operation.blockSize, 4u);
    }
    EXPECT_EQ(cache.backendWritesCompleted, pages.size());
    EXPECT_EQ(cache.backendWritesFailed, 0u);
    EXPECT_EQ(updater->GetRequestCount(), 0u);
    EXPECT_EQ(updater->GetOutstandingUpdates(), 0u);
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
}

TEST_F(CacheUpdaterTest, NeverMoreInFlightThanTheMaximum)
{
    std::vector<PageDescriptor> pages;
    for (std::uint32_t index = 0; index < 12; ++index)
    {
        pages.push_back(WriteDirtyPage(7 + index % 3, index, "page" + std::to_string(index)));
    }
    OnCache([&] { updater->SetMaxUpdateRequests(1); });
    Enable();
    next->holdOperations = {"Put"};
    auto run = Start([&] { updater->ProcessUpdates(); });

    EXPECT_EQ(next->HeldCount(), 10u);
    EXPECT_EQ(updater->GetOutstandingUpdates(), 10u);
    next->Release(0);
    Step();
    // One finished, one more started in its place.
    EXPECT_EQ(next->HeldCount(), 10u);
    while (next->HeldCount() != 0)
    {
        EXPECT_LE(updater->GetOutstandingUpdates(), 10u);
        next->Release(0);
        Step();
    }
    run.get();
    for (const PageDescriptor& page : pages)
    {
        EXPECT_FALSE(IsDirty(page));
    }
}

TEST_F(CacheUpdaterTest, NeverMoreInFlightThanTheByteBudgetHoldsInPages)
{
    struct Case
    {
        std::uint64_t budget;
        std::uint64_t inFlight;
    };
    // A remainder short of a page buys no upload; a budget below one page still lets one go.
    std::uint64_t object = 7;
    for (const Case& test : {Case{3 * pageSize + pageSize / 2, 3}, Case{pageSize / 2, 1}})
    {
        SCOPED_TRACE(test.budget);
        OnCache([&] {
            updater->Disable();
            updater = std::make_shared<CacheUpdater>(&cache, test.budget, quietAtOnce);
        });
        std::vector<PageDescriptor> pages;
        for (std::uint32_t index = 0; index < 8; ++index)
        {
            pages.push_back(
                WriteDirtyPage(object + index % 2, index, "page" + std::to_string(index)));
        }
        object += 2;
        const std::size_t putsBefore = CallsOf("Put").size();
        Enable();
        next->holdOperations = {"Put"};
        auto run = Start([&] { updater->ProcessUpdates(); });

        EXPECT_EQ(next->HeldCount(), test.inFlight);
        while (next->HeldCount() != 0)
        {
            EXPECT_LE(next->HeldCount(), test.inFlight);
            EXPECT_LE(updater->GetOutstandingUpdates(), test.inFlight);
            next->Release(0);
            Step();
        }
        run.get();
        EXPECT_EQ(CallsOf("Put").size() - putsBefore, pages.size());
        for (const PageDescriptor& page : pages)
        {
            EXPECT_FALSE(IsDirty(page));
        }
        EXPECT_EQ(updater->GetRequestCount(), 0u);
    }
}

TEST_F(CacheUpdaterTest, PausedUploadsStartNothing)
{
    const PageDescriptor page = WriteDirtyPage(7, 0, "data");
    Enable();
    OnCache([&] { updater->SetMaxUpdateRequests(0); });

    OnCache([&] { updater->ProcessUpdates(); });

    EXPECT_TRUE(next->calls.empty());
    EXPECT_TRUE(IsDirty(page));
}

// A flush that leaves dirty data fails with the amount, whether the uploads failed, backend
// writes are off or uploads are paused; with nothing dirty it succeeds either way. Only the pause
// (the store cannot be reached, the pages are kept for later) says so by its type.
TEST_F(CacheUpdaterTest, FlushAllFailsWithTheDirtyBytesLeft)
{
    const PageDescriptor page = WriteDirtyPage(7, 0, "data");
    const std::string expected = "dirtyBytes=" + std::to_string(page.storedBytes);
    struct Failure
    {
        std::string message;
        bool paused = false;
    };
    const auto flushFailure = [&] {
        Failure failure;
        try
        {
            OnCache([&] { updater->FlushAll(); });
            ADD_FAILURE() << "the flush succeeded with dirty data left";
        }
        catch (const ObjectFlushPausedException& error)
        {
            failure = {error.what(), true};
        }
        catch (const IoException& error)
        {
            failure = {error.what(), false};
        }
        EXPECT_NE(failure.message.find("Cache failed to flush."), std::string::npos);
        EXPECT_NE(failure.message.find(expected), std::string::npos) << failure.message;
        return failure;
    };

    EXPECT_EQ(ThrownMessage<IoException>([&] { OnCache([&] { updater->FlushAll(); }); }),
              "Cache failed to flush.");
    EXPECT_FALSE(flushFailure().paused) << "write-back off";
    EXPECT_EQ(updater->GetScheduledRuns(), 0);

    Enable(60'000'000);
    next->FailNext("Put", IoException("store down"));
    EXPECT_FALSE(flushFailure().paused) << "a failed upload";
    // The flush ignored the upload delay.
    EXPECT_EQ(next->calls.size(), 1u);
    EXPECT_TRUE(IsDirty(page));

    OnCache([&] { updater->SetMaxUpdateRequests(0); });
    EXPECT_TRUE(flushFailure().paused) << "uploads paused";
    EXPECT_EQ(next->calls.size(), 1u);
    EXPECT_TRUE(IsDirty(page));
    OnCache([&] { updater->SetMaxUpdateRequests(3); });

    OnCache([&] { updater->FlushAll(); });
    EXPECT_FALSE(IsDirty(page));
    OnCache([&] { updater->Disable(); });
    OnCache([&] { updater->FlushAll(); });
}

TEST_F(CacheUpdaterTest, FlushStopsStartingUploadsAtPagesWrittenAfterIt)
{
    const PageDescriptor before = WriteDirtyPage(7, 0, "before");
    Enable();
    next->holdOperations = {"Put"};
    auto flush = Start([&] { updater->FlushAll(); });
    ASSERT_EQ(next->HeldCount(), 1u);
    const PageDescriptor after = WriteDirtyPage(7, 1, "after");
    next->ReleaseAll();
    Step();
    flush.get();

    // What the flush covers is committed below, though the file has a page written after it.
    EXPECT_FALSE(IsDirty(before));
    EXPECT_TRUE(IsDirty(after));
    EXPECT_EQ(CallsOf("Put").size(), 1u);
    EXPECT_EQ(CommitOrderOf(FileId(1, 7)).flushes.size(), 1u);
}

TEST_F(CacheUpdaterTest, FlushedFileIsServedFirstAndItsWaiterReturnsOnceItIsClean)
{
    const PageDescriptor other = WriteDirtyPage(7, 0, "other");
    const PageDescriptor flushed = WriteDirtyPage(8, 0, "flushed");
    Enable();
    auto waiter = Start([&] { updater->AwaitFlush(FileId(1, 8)); });
    // The flush asked for an immediate run.
    EXPECT_EQ(helper.delays.back(), 0u);
    EXPECT_TRUE(updater->IsImmediateRunPending());
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    OnCache([&] { updater->ProcessUpdates(); });
    Step();
    waiter.get();
    const std::vector<StageTest::StoreCall> puts = CallsOf("Put");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].id, ExtendedObjectId(FileId(1, 8)));
    EXPECT_FALSE(IsDirty(flushed));
    EXPECT_FALSE(IsDirty(other));
    EXPECT_FALSE(updater->IsImmediateRunPending());
}

TEST_F(CacheUpdaterTest, PauseInterruptsAWaitingFlushAndAFlushAfterTheResumeWaitsAgain)
{
    WriteDirtyPage(8, 0, "flushed");
    Enable(60'000'000);
    auto interrupted = Start([&] { updater->AwaitFlush(FileId(1, 8)); });
    OnCache([&] { updater->SetMaxUpdateRequests(0); });
    Step();
    EXPECT_THROW(interrupted.get(), IoException);

    OnCache([&] { updater->SetMaxUpdateRequests(3); });
    auto again = Start([&] { updater->AwaitFlush(FileId(1, 8)); });
    EXPECT_EQ(again.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    OnCache([&] { updater->ProcessUpdates(); });
    Step();
    again.get();
    EXPECT_FALSE(pageMap->HasDirtyPages(ExtendedObjectId(FileId(1, 8))));
}

TEST_F(CacheUpdaterTest, SchedulingKeepsOneDelayedAndOneImmediateRunAtMost)
{
    OnCache([&] { updater->ScheduleUpdates(true); });
    EXPECT_TRUE(helper.delays.empty()) << "a disabled updater schedules nothing";

    Enable(2000, 500);
    Enable(1, 1);
    EXPECT_EQ(updater->GetRescheduleDelay(), 500u);
    EXPECT_EQ(updater->GetChronologicalIterator().GetLag(), 2'000'000'000u);
    OnCache([&] {
        updater->ScheduleUpdates(false);
        updater->ScheduleUpdates(true);
        updater->ScheduleUpdates(true);
    });
    // Enable's delayed run, then one immediate run; the second immediate and delayed asks are
    // dropped.
    EXPECT_EQ(helper.delays, (std::vector<std::uint64_t>{500, 0}));
    EXPECT_EQ(updater->GetScheduledRuns(), 2);

    OnCache([&] { updater->ProcessUpdates(); });
    OnCache([&] { updater->ProcessUpdates(); });
    EXPECT_EQ(updater->GetScheduledRuns(), 0);
    EXPECT_FALSE(updater->IsImmediateRunPending());
    OnCache([&] { updater->Disable(); });
    OnCache([&] { updater->Disable(); });
    EXPECT_FALSE(updater->AreBackendWritesEnabled());
}

} // namespace CacheUpdaterTestLocal
