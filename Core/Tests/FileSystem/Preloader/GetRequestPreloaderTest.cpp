/*
 * Steps the block-fetching preloaders over a fake tree, with a controller that holds their IOs
 * until the test completes them or hands them back. A test fills the tree through Fs, builds a
 * preloader, then either lets Walk take it to its end or calls TryIssueIo and CompleteOne by hand
 * inside Run. IOs in flight stand in controller.held, while controller.issued keeps the finished
 * ones too, so the first shows what is pending and the second what was ever sent.
 */
#include "FileSystem/Preloader/GetRequestPreloader.h"

#include "Common/LogCapture.h"
#include "FileSystem/Preloader/PreloaderFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace GetRequestPreloaderTestLocal {

using PreloadTest::FakePreloadFileSystem;
using PreloadTest::HeldController;
using Kind = HeldController::Kind;

constexpr std::uint64_t BlockSize = PreloadTest::PreloaderFixture::BlockSize;

const FileId Top(1, 10);
const FileId Three(1, 11);
const FileId Next(1, 12);
const FileId Dir(1, 13);
const FileId Empty(1, 14);

class GetRequestPreloaderTest : public PreloadTest::PreloaderFixture
{
protected:
    template <typename P>
    void MakePreloader(const FileId& root)
    {
        // Pin goes into the parameters whatever P is; the type a preloader reports does not follow
        // from it, as a PreHydrationPreloader made here still answers PreHydration.
        const Preloader::Params params = Params(PreloadType::Pin, root);
        Make([&] { return std::make_unique<P>(params); });
    }

    // The held fetches as "<file counter>:<block>", in hold order.
    std::vector<std::string> HeldFetches() const
    {
        std::vector<std::string> fetches;
        // Completed IOs leave this list and a repeated one joins it again, so "11:1" alone means
        // that block 1 of Three is the one fetch still out.
        for (const HeldController::Held& io : controller.held)
        {
            fetches.push_back(std::to_string(io.request->id.fileId.GetCounter()) + ":" +
                              std::to_string(io.request->blocks.first));
        }
        return fetches;
    }
};

// Walk order: three (listed last) before next.
TEST_F(GetRequestPreloaderTest, BlockHandedBackIsAskedAgainBeforeTheNextFile)
{
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
        fs.Add(Top, Next, "next", FsEntry::Type::File, 1);
        fs.Add(Top, Three, "three", FsEntry::Type::File, 3 * BlockSize);
    });
    MakePreloader<PinPreloader>(Top);
    LogCapture log("PreloaderTest", LogLevel::Debug);
    Run([&] {
        EXPECT_TRUE(preloader->TryIssueIo()); // top: no IO
        EXPECT_TRUE(controller.held.empty());
        for (int block = 0; block < 3; ++block)
        {
            EXPECT_TRUE(preloader->TryIssueIo());
        }
        ASSERT_EQ(HeldFetches(), (std::vector<std::string>{"11:0", "11:1", "11:2"}));
        // The byte counts are set before the requests complete; GetTotalBytes adds hits and misses
        // alike, 100 + 20 = 120.
        controller.held[0].request->cacheMissBytes = 100;
        controller.held[2].request->cacheHitBytes = 20;
        // The first argument is an index into held; once block 1 is gone, the two plain calls
        // finish blocks 0 and 2. The file is not counted yet, since block 1 is still owed.
        controller.CompleteOne(1, true); // block 1 handed back
        controller.CompleteOne();
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetTotalFiles(), 0u);

        EXPECT_TRUE(preloader->TryIssueIo());
        EXPECT_EQ(HeldFetches(), (std::vector<std::string>{"11:1"}));
        // Handed back once more, and asked again once more: still before the next file.
        controller.CompleteOne(0, true);
        EXPECT_TRUE(preloader->TryIssueIo());
        EXPECT_EQ(HeldFetches(), (std::vector<std::string>{"11:1"}));
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetTotalFiles(), 1u);
        EXPECT_TRUE(log.Contains(LogLevel::Debug, "Preloading three completed."));

        EXPECT_TRUE(preloader->TryIssueIo());
        EXPECT_EQ(HeldFetches(), (std::vector<std::string>{"12:0"}));
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    });
    // Six requests went out: three first sends, two repeats of block 1 and one for next. A
    // repeated block is not counted anew, so the total is 3 + 1 = 4.
    EXPECT_EQ(preloader->GetTotalFetches(), 4u);
    EXPECT_EQ(preloader->GetTotalBytes(), 120u);
    EXPECT_EQ(controller.finished, 1);
}

TEST_F(GetRequestPreloaderTest, RequestsCarryTheFlagsOfTheirPreloader)
{
    Fs([](FakePreloadFileSystem& fs) { fs.Add(FileId(), Three, "three", FsEntry::Type::File, 1); });
    struct Case
    {
        std::function<void()> make;
        std::uint32_t flags;
    };
    // The two values share 6 and differ in one bit each, 8 for pinning and 16 for pre-hydration.
    const Case cases[] = {{[&] { MakePreloader<PinPreloader>(Three); }, 14u},
                          {[&] { MakePreloader<PreHydrationPreloader>(Three); }, 22u}};
    for (const Case& c : cases)
    {
        // Both cases use the same controller; with the first request left in the list, the second
        // case would find two and look at the wrong one.
        controller.issued.clear();
        c.make();
        Walk();
        ASSERT_EQ(controller.issued.size(), 1u);
        const BlockStore::GetRequest& request = *controller.issued[0].request;
        EXPECT_EQ(request.flags, c.flags);
        EXPECT_EQ(request.id, ExtendedObjectId(Three, -1));
        EXPECT_EQ(request.blocks.first, 0u);
        EXPECT_EQ(request.blocks.Size(), 1u);
        EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    }
    EXPECT_EQ(preloader->GetType(), PreloadType::PreHydration);
}

// Entries with nothing to fetch: a directory whose size would count blocks, an empty file.
TEST_F(GetRequestPreloaderTest, EntriesWithoutDataFinishWithoutIo)
{
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(FileId(), Top, "top", FsEntry::Type::Directory, 3 * BlockSize);
        fs.Add(Top, Dir, "dir", FsEntry::Type::Directory, 5000);
        fs.Add(Top, Empty, "empty", FsEntry::Type::File, 0);
    });
    MakePreloader<PreHydrationPreloader>(Top);
    Walk();
    EXPECT_TRUE(controller.issued.empty());
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    // Only the empty file adds to the total; the two directories do not.
    EXPECT_EQ(preloader->GetTotalFiles(), 1u);
    EXPECT_EQ(controller.finished, 1);
}

// A block of an earlier file handed back while the walk is at a directory: sent again, and the
// preloader is not done before it is; an abort drops what still waits.
TEST_F(GetRequestPreloaderTest, RetryOfAnEarlierFileIsSentWhileAtADirectoryAndDroppedByAbort)
{
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
        fs.Add(Top, Dir, "dir", FsEntry::Type::Directory);
        fs.Add(Top, Three, "three", FsEntry::Type::File, 1);
    });
    MakePreloader<PinPreloader>(Top);
    Run([&] {
        preloader->TryIssueIo();              // top
        preloader->TryIssueIo();              // three, block 0
        // True means that the walk moved on, not that an IO went out: dir sends nothing.
        EXPECT_TRUE(preloader->TryIssueIo()); // dir
        EXPECT_EQ(preloader->GetCurrent()->entry.name, "dir");
        controller.CompleteOne(0, true);
        EXPECT_EQ(preloader->GetState(), PreloaderState::Running);
        EXPECT_TRUE(preloader->TryIssueIo());
        EXPECT_EQ(HeldFetches(), (std::vector<std::string>{"11:0"}));
        // This leaves a repeat waiting with nothing in flight, so Abort takes effect at once and
        // there is no third send.
        controller.CompleteOne(0, true);
        preloader->Abort();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Aborted);
        EXPECT_FALSE(preloader->TryIssueIo());
    });
    EXPECT_TRUE(controller.held.empty());
    EXPECT_EQ(controller.issued.size(), 2u);
}

TEST_F(GetRequestPreloaderTest, ResetIsNotAvailable)
{
    Fs([](FakePreloadFileSystem& fs) { fs.Add(FileId(), Three, "three", FsEntry::Type::File, 1); });
    MakePreloader<PinPreloader>(Three);
    // Unlike MetadataPinPreloader, which can walk again after Reset, this one throws.
    Run([&] { EXPECT_THROW(preloader->Reset(), NotImplementedException); });
}

} // namespace GetRequestPreloaderTestLocal
