/*
 * Exercises the upload of one dirty cached page to the next storage stage, from building the
 * request to completing it. A test writes a dirty page through the shared fixture, builds a
 * request from its descriptor, sends it on the cache actor, and then awaits the future, records
 * the outcome and completes the request, in that order. The send can also be split into starting
 * the read and finishing the send, so that a test can act in between. Results are read from state
 * the fixture shares with the cache: the page map, the flushing-page table, the allocator counts,
 * the calls the fake stage recorded and the captured log.
 */
#include "BlockStore/Cache/BackendUpdateRequest.h"

#include "BlockStore/Cache/WriteBackFixture.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace BackendUpdateRequestTestLocal {

using namespace BlockStore;
using namespace WriteBackFixtureLocal;
using State = CacheBase::FlushingState;

// The helpers run the request's calls through OnCache, while the test body stays outside the
// actor. That lets a test change the page or release a held put between sending and finishing.
class BackendUpdateRequestTest : public ::testing::Test, protected WriteBackWorld
{
protected:
    // Sends on the cache actor; the future of the upload, null when nothing was sent.
    FutureRef<void> Send(BackendUpdateRequest& request)
    {
        return OnCache([&] { return request.Send(); });
    }

    // Awaits the upload, records its outcome and completes the request.
    void Finish(BackendUpdateRequest& request, const FutureRef<void>& future)
    {
        // The order matters: the outcome is taken from the future, so delivery is awaited first,
        // and Complete acts on the outcome that OnUpdateFinished recorded. A failed upload does
        // not throw here; it ends up in GetOutcome.
        OnCache([&] {
            AwaitDelivery(future);
            request.OnUpdateFinished(future);
            request.Complete();
        });
    }

    // The page map keeps a dirty time for each page, and 0 stands for clean.
    bool IsDirty(const PageDescriptor& page) { return pageMap->GetDirtyTime(page.pageId) != 0; }
};

// The full path of a successful upload: state while in flight, what the stage receives, and what
// changes in the cache once the request completes.
TEST_F(BackendUpdateRequestTest, UploadCleansThePageAppliesItsMetadataAndTakesThePlacedVersion)
{
    const PageDescriptor page = WriteDirtyPage(7, 3, "seven");
    // The stage answers that block 3 was placed as version (9, 99). The page map must show that
    // version afterwards, which proves that the reply is used and not the version the page had
    // before.
    next->putReply = [](PutRequest& request) { request.versions.push_back({3, Version(9, 99)}); };
    // Holding the put keeps the upload in flight until ReleaseAll, so the checks in between see
    // the state before any reply has been processed.
    next->holdOperations = {"Put"};
    // Taken while the page is dirty and so not evictable. After the upload the count must be
    // higher by exactly one, this page.
    const std::uint64_t evictableBefore = allocator->GetEvictablePageCount();

    BackendUpdateRequest request(&cache, page);
    const FutureRef<void> future = Send(request);
    ASSERT_NE(future, nullptr);
    // While the upload runs the page is marked as being flushed.
    EXPECT_EQ(cache.GetFlushingPages().Get(page.pageId), State::Sent);
    EXPECT_EQ(request.GetSentBytes(), page.storedBytes);
    EXPECT_EQ(request.GetSentModTime(), page.modTime);
    // Five is the length of "seven", the data of the block.
    EXPECT_EQ(request.GetMetadataUpdate().blockSize, 5u);
    next->ReleaseAll();
    Finish(request, future);

    ASSERT_EQ(next->calls.size(), 1u);
    const StageTest::StoreCall& put = next->calls[0];
    EXPECT_EQ(put.id, ExtendedObjectId(FileId(1, 7)));
    ASSERT_EQ(put.written.size(), 1u);
    EXPECT_EQ(put.written[0].index, 3);
    EXPECT_EQ(StageTest::DataOf(put.written[0]), "seven");
    // The metadata change travels apart from the block; the block keeps its tag.
    EXPECT_FALSE(put.written[0].HasMetadataOperation());
    EXPECT_EQ(put.written[0].GetAuxData().at("tag"), "tag-seven");

    EXPECT_TRUE(request.Succeeded());
    EXPECT_FALSE(IsDirty(page));
    EXPECT_EQ(pageMap->LookupPage(page.pageId).version, Version(9, 99));
    ASSERT_EQ(cache.fileNodeUpdater.updates.size(), 1u);
    EXPECT_EQ(cache.fileNodeUpdater.updates[0].first, FileId(1, 7));
    // The file size of 6 differs from the block size of 5, so a mix-up of the two fields would
    // show here.
    EXPECT_EQ(cache.fileNodeUpdater.updates[0].second.fileSize, 6u);
    EXPECT_EQ(allocator->GetEvictablePageCount(), evictableBefore + 1);
    EXPECT_EQ(cache.releasedPages, 1u);
    EXPECT_FALSE(cache.GetFlushingPages().Contains(page.pageId));
    EXPECT_EQ(cache.backendWritesCompleted, 1u);
    EXPECT_EQ(PageMapFixtureLocal::RecordProblems(*bookkeeping.store, *pageMap), "");
}

// Being dirty and being pinned both keep a page locked. The upload ends the first reason only, so
// the lock must stay.
TEST_F(BackendUpdateRequestTest, PinnedPageStaysLockedAfterItsUpload)
{
    const PageDescriptor page = WriteDirtyPage(7, 0, "pinned", true);
    // Counted while the page is both dirty and pinned; an unchanged count after the upload means
    // the lock was not given back.
    const std::uint64_t lockedBefore = allocator->GetLockedPageCount();
    BackendUpdateRequest request(&cache, page);
    Finish(request, Send(request));

    EXPECT_FALSE(IsDirty(page));
    EXPECT_EQ(allocator->GetLockedPageCount(), lockedBefore);
    EXPECT_EQ(cache.releasedPages, 0u);
}

// The request still describes the old write when Send runs, so Send returns null. It leaves no
// flushing entry, since no upload would come to remove it, and does not discard the page, which
// now holds newer data.
TEST_F(BackendUpdateRequestTest, PageRewrittenAfterTheRequestWasMadeIsNotSent)
{
    const PageDescriptor page = WriteDirtyPage(7, 0, "old");
    BackendUpdateRequest request(&cache, page);
    Rewrite(page, "new");

    EXPECT_EQ(Send(request), nullptr);
    EXPECT_TRUE(next->calls.empty());
    EXPECT_EQ(cache.GetFlushingPages().Size(), 0u);
    EXPECT_TRUE(cache.discarded.empty());
}

// The read of a page for its upload runs with the block unlocked, beside the cache actor: a
// write of the page meanwhile must keep the bytes read before it from going out.
TEST_F(BackendUpdateRequestTest, PageWrittenWhileItIsReadForItsUploadIsNotSent)
{
    // The round without a rewrite is the control: it takes the same split path and must send, so a
    // null future in the other round can only come from the write in between.
    for (const bool written : {false, true})
    {
        SCOPED_TRACE(written);
        // The fake stage keeps its calls across rounds, and the checks below count from zero.
        next->calls.clear();
        const PageDescriptor page = WriteDirtyPage(7, 0, "old");
        BackendUpdateRequest request(&cache, page);
        // StartRead and FinishSend together do the work of a send. The gap between them is where
        // the rewrite lands, after the read was started for the old bytes.
        ASSERT_TRUE(OnCache([&] { return request.StartRead(); }));
        if (written)
        {
            Rewrite(page, "new");
        }
        const FutureRef<void> future = OnCache([&] { return request.FinishSend(); });
        if (written)
        {
            EXPECT_EQ(future, nullptr);
            EXPECT_TRUE(next->calls.empty());
            EXPECT_FALSE(cache.GetFlushingPages().Contains(page.pageId));
            // The page stays dirty, so the new bytes are still due for a later upload.
            EXPECT_TRUE(IsDirty(page));
            continue;
        }
        ASSERT_NE(future, nullptr);
        Finish(request, future);
        ASSERT_EQ(next->calls.size(), 1u);
        ASSERT_EQ(next->calls[0].written.size(), 1u);
        EXPECT_EQ(StageTest::DataOf(next->calls[0].written[0]), "old");
        EXPECT_FALSE(IsDirty(page));
    }
}

// A write during the upload (2) keeps the page dirty; a removal (3) also drops the metadata
// change. Either way the page leaves the flushing-page table.
TEST_F(BackendUpdateRequestTest, ChangeDuringTheUploadKeepsThePageDirty)
{
    struct Case
    {
        State state;
        // How many metadata changes must reach the file node updater: one for KeepDirty, none for
        // Removed.
        std::size_t metadataUpdates;
    };
    for (const Case& test : {Case{State::KeepDirty, 1}, Case{State::Removed, 0}})
    {
        SCOPED_TRACE(static_cast<int>(test.state));
        cache.fileNodeUpdater.updates.clear();
        // The state's number doubles as the block index, so the two cases use different blocks, 2
        // and 3, and the page left dirty by the first does not disturb the second.
        const PageDescriptor page = WriteDirtyPage(7, static_cast<std::uint32_t>(test.state), "x");
        next->holdOperations = {"Put"};
        BackendUpdateRequest request(&cache, page);
        const FutureRef<void> future = Send(request);
        ASSERT_NE(future, nullptr);
        // Writing the table entry directly stands in for the write or removal. It has to come
        // after Send, which sets the entry to Sent, and before Finish, which decides from the
        // entry whether the page may become clean.
        cache.GetFlushingPages().Set(page.pageId, test.state);
        next->ReleaseAll();
        Finish(request, future);

        // The put itself succeeded, yet the page must not be marked clean, because what went out
        // may no longer be what the cache holds.
        EXPECT_TRUE(IsDirty(page));
        EXPECT_EQ(cache.fileNodeUpdater.updates.size(), test.metadataUpdates);
        EXPECT_FALSE(cache.GetFlushingPages().Contains(page.pageId));
        EXPECT_EQ(cache.releasedPages, 0u);
    }
}

// A page that fails its checks is neither sent nor discarded: it may hold the only copy of an
// acknowledged write. The request says it found damage, and a damaged aux area does not fail the
// write-back pass, which would otherwise stall on the page for ever.
TEST_F(BackendUpdateRequestTest, PageFailingItsChecksIsKeptAndNotSent)
{
    struct Case
    {
        const char* name;
        // Overwrites the stored page after it was written properly, so the page map still lists it
        // as an ordinary dirty page.
        std::function<void(PageDescriptor&)> damage;
    };
    const std::vector<Case> cases = {
        {"tag differs from the recorded checksum",
         [this](PageDescriptor& page) {
             // The descriptor keeps the checksum of the first write, while the stored block now
             // carries "other tag".
             SavePage(page, MakeStoredBlock(page.blockId, "data", "other tag", 4));
         }},
        {"no metadata entry",
         [this](PageDescriptor& page) {
             // The tag matches the descriptor here, so the missing metadata entry is the one thing
             // left to object to.
             Block block = StageTest::MakeBlock(static_cast<std::int32_t>(page.blockId), "data",
                                                {{"tag", page.checksum}});
             SavePage(page, block);
         }},
        {"aux area does not parse",
         [this](PageDescriptor& page) {
             Block block = MakeStoredBlock(page.blockId, "data", page.checksum, 4);
             // The signature stays, the header length after it becomes 0.
             std::memset(block.buffer.GetAuxBuffer().GetData() + 4, 0, 16);
             SavePage(page, block);
         }},
    };
    // A new block for each case, since a damaged page is kept and stays dirty after its round.
    std::uint32_t index = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        cache.discarded.clear();
        PageDescriptor page = WriteDirtyPage(7, index++, "data");
        test.damage(page);
        BackendUpdateRequest request(&cache, page);

        EXPECT_EQ(Send(request), nullptr);
        EXPECT_TRUE(next->calls.empty());
        // A null future alone would look the same as for a page rewritten in the meantime; this
        // flag tells the two apart.
        EXPECT_TRUE(request.IsPageDamaged());
        EXPECT_TRUE(cache.discarded.empty());
        // The dirty time is still that of the original write, so the page was neither cleaned nor
        // stamped anew.
        EXPECT_EQ(cache.GetPageMap()->GetDirtyTime(page.pageId), page.modTime);
        EXPECT_FALSE(cache.GetFlushingPages().Contains(page.pageId));
    }
}

// Unlike a damaged page, which gives a null future, a page that cannot be read makes Send throw.
TEST_F(BackendUpdateRequestTest, FailedPageReadPropagatesWithTwoErrorLines)
{
    const PageDescriptor page = WriteDirtyPage(7, 2, "data");
    // Resizing to the page's own id cuts the file just before it: with id 5, pages 0 to 4 would
    // stay and page 5 would be gone.
    OnCache([&] { store->Resize(page.pageId); });
    LogCapture capture("DataCache");
    BackendUpdateRequest request(&cache, page);

    EXPECT_THROW(Send(request), IoException);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Loading page " + std::to_string(page.pageId) +
                                                      " from cache failed:"));
    // File 7 and block 2 from WriteDirtyPage above must show up here, so that the log names the
    // block that could not be loaded.
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Object id = (1:7), blockId = 2, stored size = " +
                                                      std::to_string(page.storedBytes)));
    EXPECT_TRUE(next->calls.empty());
    EXPECT_TRUE(IsDirty(page));
}

// Reads started together for several requests: each FinishSend meets its own page's read, so a
// page cut off the page file fails alone, logged as its own, and the others go out whole.
TEST_F(BackendUpdateRequestTest, ReadsStartedTogetherFinishEachRequestWithItsOwnPage)
{
    std::vector<PageDescriptor> pages;
    for (std::uint32_t block = 0; block < 3; ++block)
    {
        pages.push_back(WriteDirtyPage(7, block, "data" + std::to_string(block)));
    }
    // Cutting the file drops the chosen page and everything after it. Taking the highest id makes
    // sure that the other two pages stay readable.
    const auto last = std::max_element(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
        return a.pageId < b.pageId;
    });
    const std::uint64_t cutOff = last->pageId;
    OnCache([&] { store->Resize(cutOff); });
    LogCapture capture("DataCache");
    // `requests` owns the objects and `prepared` lists them for StartReads. The owners live to the
    // end of the test, past the last FinishSend.
    std::vector<std::unique_ptr<BackendUpdateRequest>> requests;
    std::vector<BackendUpdateRequest*> prepared;
    for (const PageDescriptor& page : pages)
    {
        requests.push_back(std::make_unique<BackendUpdateRequest>(&cache, page));
        prepared.push_back(requests.back().get());
    }
    OnCache([&] {
        for (BackendUpdateRequest* request : prepared)
        {
            ASSERT_TRUE(request->PrepareRead());
        }
        // Started in one call after each request has been prepared, so the reads are under way
        // together when the first FinishSend runs.
        BackendUpdateRequest::StartReads(prepared);
    });
    for (std::size_t i = 0; i < pages.size(); ++i)
    {
        SCOPED_TRACE(i);
        const PageDescriptor& page = pages[i];
        if (page.pageId == cutOff)
        {
            // The failed read surfaces in the FinishSend of the request it belongs to, not in
            // StartReads and not in a neighbour's FinishSend.
            EXPECT_THROW(OnCache([&] { return requests[i]->FinishSend(); }), IoException);
            EXPECT_TRUE(IsDirty(page));
            continue;
        }
        const FutureRef<void> future = OnCache([&] { return requests[i]->FinishSend(); });
        ASSERT_NE(future, nullptr);
        Finish(*requests[i], future);
        EXPECT_FALSE(IsDirty(page));
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Loading page " + std::to_string(cutOff) + " from cache failed:"));
    for (const PageDescriptor& page : pages)
    {
        if (page.pageId != cutOff)
        {
            EXPECT_FALSE(capture.Contains(LogLevel::Error, "Loading page " +
                                                               std::to_string(page.pageId) +
                                                               " from cache failed:"));
        }
    }
    ASSERT_EQ(next->calls.size(), pages.size() - 1);
    for (const StageTest::StoreCall& put : next->calls)
    {
        ASSERT_EQ(put.written.size(), 1u);
        // Block 1 must carry "data1" and so on; a read handed to the wrong request would pair an
        // index with another block's data.
        EXPECT_EQ(StageTest::DataOf(put.written[0]), "data" + std::to_string(put.written[0].index));
    }
}

// A put whose call fails to build (an allocation failure, here an armed fault) never went down:
// the page's flushing entry is what it was before the send, its owner included, or the page would
// read as on its way with no upload to end that.
TEST_F(BackendUpdateRequestTest, FailedSendLeavesThePagesFlushingEntryAsItWas)
{
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    // Disarms when the test ends, also when it ends early, so the armed fault cannot reach later
    // tests.
    const ScopedAction disarm([&] { control->Disarm("Cache.BackendUpdateRequest.sending"); });
    for (const bool hadEntry : {false, true})
    {
        SCOPED_TRACE(hadEntry ? "entry kept dirty by an earlier upload" : "no entry");
        // A different file for each round gives each its own page, as the first round leaves its
        // page dirty.
        const PageDescriptor page = WriteDirtyPage(hadEntry ? 8 : 7, 0, "data");
        CacheBase::FlushingPagesTable& flushingPages = cache.GetFlushingPages();
        std::uint64_t owner = 0;
        if (hadEntry)
        {
            flushingPages.Set(page.pageId, State::KeepDirty);
            // Claim returns a token for the present owner of the entry. It is kept to prove at the
            // end that the failed send did not leave the entry with a different owner.
            owner = flushingPages.Claim(page.pageId);
        }
        // Armed after the page and its entry are set up, so the fault strikes the send and not the
        // preparation.
        control->Arm("Cache.BackendUpdateRequest.sending", "RaiseIoException", 1, 1);
        BackendUpdateRequest request(&cache, page);
        EXPECT_THROW(Send(request), std::exception);
        EXPECT_TRUE(next->calls.empty());
        EXPECT_TRUE(IsDirty(page));
        EXPECT_EQ(flushingPages.Contains(page.pageId), hadEntry);
        // A page without an entry reads as Idle, so Contains is checked as well to show that no
        // entry was left behind.
        EXPECT_EQ(flushingPages.Get(page.pageId), hadEntry ? State::KeepDirty : State::Idle);
        if (hadEntry)
        {
            // Erasing with the earlier token succeeds only if the ownership is what it was before
            // the send.
            EXPECT_TRUE(flushingPages.EraseOwned(page.pageId, owner));
        }
    }
}

// An upload that was sent but failed is reported through the future, so neither Send nor Finish
// throws. The kind of exception decides the outcome and the log level.
TEST_F(BackendUpdateRequestTest, FailedUploadKeepsThePageDirtyWithItsOutcome)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
        BackendUpdateRequest::Outcome outcome;
        LogLevel level;
    };
    // The outcome and the level vary separately: an internal error and an I/O error both count as
    // Failed, but the first is logged as Error and the second as Debug.
    const std::vector<Case> cases = {
        {"other operation", [this] { next->FailNext("Put", DependentOperationException(nullptr)); },
         BackendUpdateRequest::Outcome::FailedByOtherOperation, LogLevel::Debug},
        {"internal error", [this] { next->FailNext("Put", InternalErrorException()); },
         BackendUpdateRequest::Outcome::Failed, LogLevel::Error},
        {"io error", [this] { next->FailNext("Put", IoException("disk")); },
         BackendUpdateRequest::Outcome::Failed, LogLevel::Debug},
    };
    std::uint32_t index = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const PageDescriptor page = WriteDirtyPage(7, index++, "data");
        // Sets up the failure of the next put, so it has to run before Send.
        test.fail();
        LogCapture capture("DataCache");
        BackendUpdateRequest request(&cache, page);
        Finish(request, Send(request));

        EXPECT_TRUE(request.IsCompleted());
        EXPECT_EQ(request.GetOutcome(), test.outcome);
        EXPECT_FALSE(request.Succeeded());
        EXPECT_TRUE(capture.Contains(test.level, "Backend update for Page("));
        EXPECT_TRUE(IsDirty(page));
        EXPECT_TRUE(cache.fileNodeUpdater.updates.empty());
        EXPECT_FALSE(cache.GetFlushingPages().Contains(page.pageId));
    }
    // Checked after the loop: none of the three failures may count as a completed backend write.
    EXPECT_EQ(cache.backendWritesCompleted, 0u);
}

// Here the put succeeds and the step after it fails. The page must stay dirty all the same, or the
// metadata change would be lost with nothing left to repeat it.
TEST_F(BackendUpdateRequestTest, FailedMetadataUpdateIsLoggedAndLeavesThePageDirty)
{
    const PageDescriptor page = WriteDirtyPage(7, 0, "data");
    cache.fileNodeUpdater.fail = true;
    LogCapture capture("DataCache");
    BackendUpdateRequest request(&cache, page);
    Finish(request, Send(request));

    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "failed to update global metadata with "));
    EXPECT_TRUE(IsDirty(page));
    EXPECT_FALSE(cache.GetFlushingPages().Contains(page.pageId));
    EXPECT_EQ(cache.releasedPages, 0u);
}

// None of these requests is sent; the marking works from the descriptors alone. `sameFile` differs
// from `failed` in its snapshot, which shows that the object id is what decides.
TEST_F(BackendUpdateRequestTest, PreviousFailureMarksLaterRequestsOfTheSameFileOnce)
{
    PageDescriptor failed;
    failed.objectId = FileId(1, 7);
    PageDescriptor sameFile = failed;
    sameFile.snapshotId = 3;
    PageDescriptor otherFile;
    otherFile.objectId = FileId(1, 8);
    BackendUpdateRequest earlier(&cache, failed);
    BackendUpdateRequest later(&cache, sameFile);
    BackendUpdateRequest other(&cache, otherFile);
    LogCapture capture("DataCache");

    // The second call finds the request marked already and must not log again, hence the single
    // line counted below.
    later.MarkFailedDueToPreviousFailures(earlier);
    later.MarkFailedDueToPreviousFailures(earlier);
    other.MarkFailedDueToPreviousFailures(earlier);

    EXPECT_TRUE(later.IsFailedDueToPreviousFailures());
    EXPECT_FALSE(other.IsFailedDueToPreviousFailures());
    std::size_t lines = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        lines += record.text.find("marked as failed due to previous failures.") != std::string::npos
                     ? 1
                     : 0;
    }
    EXPECT_EQ(lines, 1u);
}

} // namespace BackendUpdateRequestTestLocal
