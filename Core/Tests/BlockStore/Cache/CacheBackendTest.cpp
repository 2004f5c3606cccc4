/*
 * Runs a real in-memory cache of 40 small pages against a recorded write-back, and checks how
 * backend limits, switching backend writes off, and failure reports reach writers, callers and
 * counters. The fixture opens the cache's components with the recorder in place of an uploading
 * write-back, so no page is freed behind a test's back. Tests drive the cache through the host,
 * then read the recorder's call list and maximum directly. The first two tests start from a writer
 * that is already blocked for lack of pages.
 */
#include "Actors/Semaphore.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace BlockStore;
using namespace BlockStoreTest;

namespace CacheBackendTestLocal {

// The write-back as the cache drives it: records what it is told; backend writes start enabled
// and reachable, so writers of a full cache wait for pages.
class RecordingUpdater final : public CacheUpdaterBase
{
public:
    void Enable(const CacheSettings& settings) override
    {
        calls.push_back("Enable " + std::to_string(settings.pageSize));
    }
    void Disable() override { calls.push_back("Disable"); }
    // Only notes the request. No upload follows, so a writer blocked on a full cache stays blocked
    // until the test itself ends the wait.
    void ScheduleUpdates(bool immediate) override
    {
        calls.push_back(immediate ? "urgent" : "later");
    }
    void FlushAll() override {}
    void AwaitFlush(const INodeId&) override {}
    // Scales the limit so that a test can tell it passed through here: a put limit of 3 reads back
    // as 30. The 10ull makes the product 64-bit, so a large limit can't wrap.
    void SetMaxUpdateRequests(std::uint32_t limit) override { maximum = 10ull * limit; }
    std::uint64_t GetMaxUpdateRequests() const override { return maximum; }
    // A fixed figure that the performance test expects to find unchanged in
    // outstandingBackendWrites.
    std::uint64_t GetOutstandingUpdates() const override { return 7; }
    bool IsBackendAccessible() const override { return true; }
    bool AreBackendWritesEnabled() const override { return true; }
    void CheckWritesMayWait() const override {}
    void ForgetHeldMetadata(const INodeId&) override {}
    void ReleaseHeldUploads(const INodeId&) override {}
    void ReleaseAllHeldUploads() override {}

    std::vector<std::string> calls;
    std::uint64_t maximum = 32;
};

constexpr std::uint64_t pageSize = 64;

// GoogleTest builds a new fixture for each test, so reserved pages, recorded calls and the maximum
// never carry over.
class CacheBackendTest : public ::testing::Test
{
protected:
    CacheBackendTest()
    {
        host.Run([this] {
            CacheParams params = MakeInMemoryCacheParams(pageSize, 40);
            params.failureHandler = [this](const std::string& text) { failures.push_back(text); };
            host.host->cache = std::make_shared<Cache>(std::move(params));
            host.host->configuredSize = pageSize * 40;
            CacheSettings settings(pageSize, true);
            settings.SetSize(pageSize * 40);
            CacheTestAccess::OpenComponents(*host.host->cache, settings,
                                            host.host->GetCollaborators(), updater);
        });
    }

    Cache& cache() { return host.GetCache(); }

    // Takes every page of the pools a writer can have, then starts a writer that must wait.
    std::future<std::uint64_t> StartWaitingWriter()
    {
        // Intervals exclude their end, so {0, 36} asks for 36 pages; the other 4 of the 40 are not
        // for writers. A failed ASSERT here leaves only the lambda, not the test.
        host.Run([this] { ASSERT_EQ(cache().AwaitReserveWritePages({0, 36}), 36u); });
        auto waiting = ActorsTest::SendScript(host.actor, [this] {
            return cache().AwaitReserveWritePages({100, 102});
        });
        // Lets the writer get as far as its wait; without this the check for waiters could run
        // before it has asked for its two pages.
        host.system.RunUntilIdle();
        EXPECT_TRUE(cache().GetWriteReserve()->HasWaiters());
        return waiting;
    }

    CacheTestHost host;
    // Initialised before the constructor body, which hands it to the cache; the fixture keeps its
    // share to inspect the recorder afterwards.
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
    std::vector<std::string> failures;
};

TEST_F(CacheBackendTest, PutLimitOfZeroFailsTheWaitingWritersAndALimitAboveZeroNobody)
{
    auto waiting = StartWaitingWriter();
    host.Run([this] { cache().SetBackendPutLimit(3); });
    EXPECT_EQ(updater->maximum, 30u);
    // A zero timeout only polls: the writer must still be pending, neither served nor failed,
    // after a limit above zero.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    host.Run([this] { cache().SetBackendPutLimit(0); });
    EXPECT_THROW(waiting.get(), ObjectStoreInaccessibleException);
    // The cache stays usable: pages given back serve the next writer.
    host.Run([this] {
        // Gives back the 36 pages StartWaitingWriter took; the failed writer obtained none of its
        // own.
        cache().ReleasePages(36);
        EXPECT_EQ(cache().AwaitReserveWritePages({0, 2}), 2u);
    });
}

TEST_F(CacheBackendTest, DisablingBackendWritesFailsWaitersFirstThenStopsTheWriteBack)
{
    auto waiting = StartWaitingWriter();
    host.Run([this] { cache().DisableBackendWrites(); });
    try
    {
        waiting.get();
        ADD_FAILURE() << "the writer kept waiting";
    }
    catch (const InvalidStateException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Backend writes disabled"), std::string::npos);
    }
    host.Run([this] { cache().EnableBackendWrites(); });
    EXPECT_EQ(updater->calls.back(), "Enable 64");
    // Enabling again must follow the stop directly, with no scheduling call recorded between the
    // two.
    EXPECT_EQ(updater->calls.at(updater->calls.size() - 2), "Disable");
}

TEST_F(CacheBackendTest, PerformanceAddsTheComputedFiguresToTheCounters)
{
    const CachePerformance performance = host.Run([this] {
        const ExtendedObjectId file(FileId(1, 4));
        const BlockInterval blocks{0, 3};
        cache().AwaitReserveWritePages(blocks);
        PagesInUseGuard guard(cache().GetPagesInUse());
        PageDescriptors existing;
        TransactionScope scope(cache().GetTransactionContext());
        PageDescriptors added = cache().AddMissingPages(file, &existing, blocks, &guard);
        for (PageDescriptor& page : added)
        {
            // Three pages of 50 bytes give the 150 cached bytes expected below; marking only the
            // first dirty gives 50 dirty bytes.
            page.storedBytes = 50;
        }
        cache().GetPageMap()->UpdateStoredSize(file, added);
        // Set before the next call, because the braces there copy the descriptor and a later
        // change would not reach the copy.
        added[0].modTime = cache().GetPageMap()->NextModTime();
        cache().GetPageMap()->MarkPagesDirty({added[0]});
        cache().GetPageMap()->PinPages({added[1]});
        scope.Commit();
        cache().OnBackendWriteCompleted();
        return cache().GetPerformance();
    });
    EXPECT_EQ(performance.totalBackendWrites, 1u);
    EXPECT_EQ(performance.outstandingBackendWrites, 7u);
    // The recorder's initial maximum, as this test sets no put limit.
    EXPECT_EQ(performance.backendWritesLimit, 32u);
    EXPECT_EQ(performance.usedPages, 3u);
    EXPECT_EQ(performance.pinnedPages, 1u);
    EXPECT_EQ(performance.dirtyBytes, 50u);
    EXPECT_EQ(performance.cachedBytes, 150u);
    EXPECT_EQ(performance.persistedInvalidations, 0u);
}

TEST_F(CacheBackendTest, FailureReportReachesTheHandlerWhenThereIsOne)
{
    host.Run([this] {
        cache().ReportFailure("Cache could not be recovered and needs to be recycled.");
    });
    EXPECT_EQ(failures,
              (std::vector<std::string>{"Cache could not be recovered and needs to be recycled."}));
}

} // namespace CacheBackendTestLocal
