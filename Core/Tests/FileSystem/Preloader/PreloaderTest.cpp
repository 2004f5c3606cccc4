/*
 * Drives preloaders by hand over a fake file system and a controller that holds issued block
 * requests until the test completes them. A test builds a tree, makes a preloader for its root,
 * and then steps it with TryIssueIo or runs it to its end with Walk, which gives the names in the
 * order they were handed out. State, counters and the controller's count of finish reports are
 * checked afterwards. The later tests put a simulating preloader into the same fixture, so the
 * same Walk drives it, but it counts files, blocks and bytes without leaving any request behind.
 */
#include "FileSystem/Preloader/Preloader.h"

#include "BlockStore/Common/FileTooBigException.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/Log/Logger.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"
#include "FileSystem/Preloader/PreloaderFixture.h"
#include "FileSystem/Preloader/SimPreloader.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/PreloadFakes.h"
#include "Support/FileSystem/PreloadTestPreloader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PreloaderTestLocal {

using PreloadTest::BlockPreloader;
using PreloadTest::FakePreloadFileSystem;

constexpr std::uint64_t BlockSize = PreloadTest::PreloaderFixture::BlockSize;

// The fake's call log prints an id as both numbers, so Top reads as "1:10". Sub is not part of the
// common tree; tests that need one more entry add it themselves.
const FileId Top(1, 10);
const FileId A(1, 11);
const FileId B(1, 12);
const FileId C(1, 13);
const FileId Sub(1, 14);
const FileId Deep(1, 15);

class PreloaderTest : public PreloadTest::PreloaderFixture
{
protected:
    // The preloader comes back already started: tests can call TryIssueIo right away, while those
    // that build one without Make call Start themselves.
    void MakeBlockPreloader(PreloadType type, const FileId& rootId)
    {
        const Preloader::Params params = Params(type, rootId);
        Make([&] { return std::make_unique<BlockPreloader>(params); });
    }

    // A directory Top with a, b (a directory holding file deep), c: listed in that order.
    void MakeTree()
    {
        // The sizes cover the rounding of blocks: a has one byte and takes 1 block, deep fills
        // exactly 2, and c is one byte over a block and so takes 2. A full walk therefore fetches
        // 5 blocks.
        Fs([](FakePreloadFileSystem& fs) {
            fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
            fs.Add(Top, A, "a", FsEntry::Type::File, 1);
            fs.Add(Top, B, "b", FsEntry::Type::Directory);
            fs.Add(B, Deep, "deep", FsEntry::Type::File, 2 * BlockSize);
            fs.Add(Top, C, "c", FsEntry::Type::File, BlockSize + 1);
        });
    }
};

TEST_F(PreloaderTest, EmptyRootDirectoryCompletesOnTheSecondTryAndReportsOnce)
{
    Fs([](FakePreloadFileSystem& fs) { fs.Add(FileId(), Top, "top", FsEntry::Type::Directory); });
    MakeBlockPreloader(PreloadType::Pin, Top);
    Run([&] {
        EXPECT_TRUE(preloader->TryIssueIo()); // hands out the root itself
        EXPECT_EQ(preloader->GetState(), PreloaderState::Running);
        // An empty listing is only noticed when the next entry is asked for, so this call is the
        // one that changes the state. The call after it must not report the end again, hence the
        // single finish below.
        EXPECT_FALSE(preloader->TryIssueIo());
        EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
        EXPECT_FALSE(preloader->TryIssueIo());
    });
    EXPECT_EQ(controller.finished, 1);
    EXPECT_EQ(preloader->GetTotalDirs(), 1u);
}

TEST_F(PreloaderTest, WalkIsDepthFirstWithChildrenInReverseListingOrder)
{
    MakeTree();
    MakeBlockPreloader(PreloadType::Pin, Top);
    // Children are taken from the end of the listing a, b, c, and b's content comes before its
    // sibling a. A file of several blocks appears once in the names.
    EXPECT_EQ(Walk(), (std::vector<std::string>{"top", "c", "b", "deep", "a"}));
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    EXPECT_EQ(preloader->GetTotalDirs(), 2u);
    // Here the file counter takes in every entry handed out, directories too: top, c, b, deep and
    // a.
    EXPECT_EQ(preloader->GetTotalFiles(), 5u);
    // c: 2 blocks, deep: 2, a: 1.
    EXPECT_EQ(preloader->GetTotalFetches(), 5u);
    EXPECT_EQ(controller.finished, 1);
}

TEST_F(PreloaderTest, Version3WalkHandsOutFilesWithBlocksOnly)
{
    // Must be in place before the preloader is made and stay alive through the walk; it holds for
    // the scope of this test.
    ScopedFilespaceVersion v3(FilespaceVersion::V3);
    MakeTree();
    // Neither entry shows up in the walk. The empty file makes the file count 4 together with c,
    // deep and a, while the link is not counted at all.
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(Top, Sub, "empty", FsEntry::Type::File, 0);
        fs.Add(Top, FileId(1, 16), "link", FsEntry::Type::Link);
    });
    MakeBlockPreloader(PreloadType::Pin, Top);
    EXPECT_EQ(Walk(), (std::vector<std::string>{"c", "deep", "a"}));
    // The empty file is counted without being handed out.
    EXPECT_EQ(preloader->GetTotalFiles(), 4u);
    EXPECT_EQ(preloader->GetTotalDirs(), 2u);
}

TEST_F(PreloaderTest, SkippedDirectoryIsNeverRead)
{
    MakeTree();
    const Preloader::Params params = Params(PreloadType::Unpin, Top);
    Run([&] {
        auto skipping = std::make_unique<BlockPreloader>(params);
        // The set is filled before Start, so that the walk never sees b without its mark. Neither
        // b nor deep below it is handed out, and Top's is the only listing read.
        skipping->skipped.insert(B);
        preloader = std::move(skipping);
        preloader->Start();
    });
    EXPECT_EQ(Walk(), (std::vector<std::string>{"top", "c", "a"}));
    Fs([](FakePreloadFileSystem& fs) {
        EXPECT_EQ(fs.calls, (std::vector<std::string>{"ReadDir 1:10"}));
    });
}

TEST_F(PreloaderTest, DeletedRootOfAPinCompletesEmpty)
{
    MakeTree();
    MakeBlockPreloader(PreloadType::Pin, Top);
    // The root disappears after the preloader was started but before its first step, so it is the
    // walk that finds it gone. That ends as a normal completion with one report, not as an error.
    Fs([](FakePreloadFileSystem& fs) { fs.Remove(Top); });
    EXPECT_TRUE(Walk().empty());
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    EXPECT_EQ(preloader->GetTotalDirs(), 0u);
    EXPECT_EQ(controller.finished, 1);
}

TEST_F(PreloaderTest, OfflineAnswerThrowsOnlyForPinAndPreHydrationWalks)
{
    MakeTree();
    Fs([](FakePreloadFileSystem& fs) { fs.offline = true; });
    struct Case
    {
        PreloadType type;
        bool throws;
    };
    for (const Case& c : {Case{PreloadType::Pin, true}, Case{PreloadType::PreHydration, true},
                          Case{PreloadType::Unpin, false}, Case{PreloadType::Simulation, false}})
    {
        SCOPED_TRACE(PreloadTypeToString(c.type));
        MakeBlockPreloader(c.type, Top);
        Run([&] {
            if (c.throws)
            {
                EXPECT_THROW(preloader->TryIssueIo(), Preloader::OfflineModeException);
                // The state is unchanged and the root stays queued for a later attempt.
                EXPECT_EQ(preloader->GetState(), PreloaderState::Running);
                EXPECT_EQ(preloader->GetOutstandingReadDirs(), 0u);
                // The second throw shows that the root was not lost: had the first attempt used it
                // up, this call would find nothing to do and complete.
                EXPECT_THROW(preloader->TryIssueIo(), Preloader::OfflineModeException);
            }
            else
            {
                EXPECT_TRUE(preloader->TryIssueIo());
            }
        });
    }
    // An offline listing is used unchanged for the other walks.
    Fs([](FakePreloadFileSystem& fs) { fs.offline = false; });
    // The preloader still in place is the last one of the loop, the Simulation walk. Its root was
    // already handed out there, so the names begin with c instead of top.
    EXPECT_EQ(Walk(), (std::vector<std::string>{"c", "b", "deep", "a"}));
}

TEST_F(PreloaderTest, AbortWithIosOutstandingStaysAbortingUntilTheLastCallback)
{
    MakeTree();
    MakeBlockPreloader(PreloadType::Pin, Top);
    Run([&] {
        EXPECT_TRUE(preloader->TryIssueIo()); // top
        EXPECT_TRUE(preloader->TryIssueIo()); // c, block 0
        EXPECT_TRUE(preloader->TryIssueIo()); // c, block 1
        // Reading the directory top leaves nothing held, so the two requests are the two blocks of
        // c. The abort has to outlast both of them.
        ASSERT_EQ(controller.held.size(), 2u);
        preloader->Abort();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Aborting);
        EXPECT_FALSE(preloader->TryIssueIo());
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Aborting);
        EXPECT_EQ(controller.finished, 0);
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Aborted);
        // Both blocks of c were issued, so the two numbers agree at 2.
        EXPECT_EQ(preloader->GetCurrent()->issuedBlocks, preloader->GetCurrent()->blockCount);
        // The answer 2 means nothing is pending on that branch, although b and a were never handed
        // out: the abort gives up the rest of the walk.
        EXPECT_EQ(preloader->CheckPendingPath("top"), 2);
    });
    EXPECT_EQ(controller.finished, 1);
}

TEST_F(PreloaderTest, AwaitAbortWaitsForOutstandingIosAndReturnsAtOnceWhenFinished)
{
    MakeTree();
    MakeBlockPreloader(PreloadType::Pin, Top);
    // Lives outside the lambdas because the waiting one is still suspended when its Run returns,
    // and writes the flag only once the request is completed.
    bool returned = false;
    Run([&] {
        preloader->TryIssueIo();
        preloader->TryIssueIo();
    });
    Run([&] {
        preloader->AwaitAbort();
        returned = true;
    });
    EXPECT_FALSE(returned);
    // One request is outstanding, block 0 of c, as the first step only read top. Completing it
    // lets the waiting call go on; block 1 is never issued.
    Run([&] { controller.CompleteOne(); });
    EXPECT_TRUE(returned);
    EXPECT_EQ(preloader->GetState(), PreloaderState::Aborted);

    // Finished: at once, unchanged, no second report.
    Fs([](FakePreloadFileSystem& fs) { fs.Add(FileId(), Sub, "empty", FsEntry::Type::Directory); });
    MakeBlockPreloader(PreloadType::Pin, Sub);
    Walk();
    ASSERT_EQ(preloader->GetState(), PreloaderState::Completed);
    // Taken right before the calls, so the check sees only reports that they would add.
    const int reports = controller.finished;
    Run([&] {
        preloader->AwaitAbort();
        preloader->AwaitCompletion();
    });
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    EXPECT_EQ(controller.finished, reports);
}

TEST_F(PreloaderTest, SecondStartKeepsTheCountersAndWalksAgain)
{
    MakeTree();
    MakeBlockPreloader(PreloadType::Pin, Top);
    Walk();
    const std::uint64_t files = preloader->GetTotalFiles();
    Run([&] { preloader->Start(); });
    EXPECT_EQ(preloader->GetState(), PreloaderState::Running);
    // Start alone hands out nothing, so the counter still shows the 5 of the first walk. The
    // second walk adds another 5 on top, giving 10.
    EXPECT_EQ(preloader->GetTotalFiles(), files);
    EXPECT_EQ(Walk().size(), 5u);
    EXPECT_EQ(preloader->GetTotalFiles(), 2 * files);
}

TEST_F(PreloaderTest, ResetIsNotImplementedAndTypesHaveTheirTexts)
{
    MakeTree();
    MakeBlockPreloader(PreloadType::Pin, Top);
    Run([&] { EXPECT_THROW(preloader->Reset(), NotImplementedException); });
    EXPECT_EQ(PreloadTypeToString(PreloadType::PreHydration), "pre-hydration");
    EXPECT_EQ(PreloadTypeToString(static_cast<PreloadType>(4)), "unknown");
    EXPECT_EQ(GetPreloadGroup(PreloadType::Unpin), PreloadGroup::Standard);
    EXPECT_EQ(GetPreloadGroup(PreloadType::PreHydration), PreloadGroup::PreHydration);
    // Written out instead of EXPECT_THROW because the message is checked too. ADD_FAILURE only
    // records the failure and does not throw, so the handler below cannot swallow it.
    try
    {
        GetPreloadGroup(static_cast<PreloadType>(7));
        ADD_FAILURE() << "no throw";
    }
    catch (const AssertionFailedException& error)
    {
        EXPECT_NE(std::string(error.what()).find("What: Unknown preload type: 7\n"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(PreloaderTest, CheckPendingPathLooksAtTheWholeBranch)
{
    MakeTree();
    MakeBlockPreloader(PreloadType::Pin, Top);
    // No iterator before the first Start.
    const Preloader::Params params = Params(PreloadType::Pin, Top);
    // The temporary preloader is never started, which gives 0, an answer distinct from both 1
    // (pending) and 2 (not pending).
    Run([&] { EXPECT_EQ(BlockPreloader(params).CheckPendingPath("a/b"), 0); });

    struct Case
    {
        std::string unfinished;
        int expected;
    };
    // For the path a/b, an entry is pending if it lies below, above or at that path. The case a/bc
    // checks that whole path components are compared: it begins with the same characters but is a
    // sibling.
    for (const Case& c :
         {Case{"a/b/c", 1}, Case{"a", 1}, Case{"a/b", 1}, Case{"a/bc", 2}, Case{"b", 2}})
    {
        FsEntry entry;
        entry.name = c.unfinished;
        PreloaderEntryIterator iterator({entry, "x", SecureString()}, SecureString(), fileSystem,
                                        BlockSize, preloader.get());
        // After Clear the entry enqueued next is the only one pending, so each answer depends on
        // that single name.
        iterator.Clear();
        iterator.EnqueueEntry(entry);
        EXPECT_EQ(iterator.CheckPendingPath("a/b"), c.expected) << c.unfinished;
    }
}

class SimPreloaderTest : public PreloaderTest
{
protected:
    // The returned reference points into the object owned by the fixture's preloader member, so it
    // is valid only until the next preloader is made. The pointer is taken before the move, which
    // empties the local owner.
    SimPreloader& MakeSim(const std::vector<FsEntry>& entries)
    {
        const Preloader::Params params = Params(PreloadType::Simulation, Top);
        SimPreloader* sim = nullptr;
        Run([&] {
            auto made = std::make_unique<SimPreloader>(params, entries);
            sim = made.get();
            preloader = std::move(made);
            preloader->Start();
        });
        return *sim;
    }
};

TEST_F(SimPreloaderTest, CountsFilesBlocksAndBytesOfTheTree)
{
    MakeTree();
    FsEntry top;
    Fs([&](FakePreloadFileSystem& fs) { top = fs.nodes.at(Top).entry; });
    SimPreloader& sim = MakeSim({top});
    Walk();
    EXPECT_EQ(sim.GetState(), PreloaderState::Completed);
    // Unlike the block preloader, the simulation keeps directories out of the file count: a, deep
    // and c are files, top and b directories.
    EXPECT_EQ(sim.GetTotalFiles(), 3u);
    EXPECT_EQ(sim.GetTotalDirs(), 2u);
    EXPECT_EQ(sim.GetTotalFetches(), 1u + 2u + 2u);
    // The sizes are summed as they are, not rounded up to blocks, which gives 3 * BlockSize + 2.
    EXPECT_EQ(sim.GetTotalBytes(), 1 + 2 * BlockSize + BlockSize + 1);
    EXPECT_EQ(sim.GetOutstandingFetches(), 0u);
    EXPECT_TRUE(controller.held.empty());
    EXPECT_EQ(controller.finished, 1);
    Run([&] { EXPECT_THROW(sim.Reset(), NotImplementedException); });
}

TEST_F(SimPreloaderTest, BlockCountsOfEdgeSizes)
{
    MakeTree();
    SimPreloader& sim = MakeSim({});
    EXPECT_EQ(sim.CalculateBlocks(0), 0u);
    EXPECT_EQ(sim.CalculateBlocks(1), 1u);
    EXPECT_EQ(sim.CalculateBlocks(BlockSize), 1u);
    EXPECT_EQ(sim.CalculateBlocks(BlockSize + 1), 2u);
    // The size is one byte more than 2^32 full blocks, so it would need 2^32 + 1 of them. The ull
    // suffix keeps the product in 64 bits.
    EXPECT_THROW(sim.CalculateBlocks(BlockSize * 0x100000000ull + 1), FileTooBigException);

    // An empty file still counts as one file.
    FsEntry empty;
    empty.fileId = A;
    empty.name = "empty";
    empty.type = FsEntry::Type::File;
    // Replaces the first preloader and destroys it, so sim must not be used from here on.
    SimPreloader& one = MakeSim({empty});
    Walk();
    EXPECT_EQ(one.GetTotalFiles(), 1u);
    EXPECT_EQ(one.GetTotalFetches(), 0u);
}

TEST_F(SimPreloaderTest, EntriesAreWalkedLastFirst)
{
    MakeTree();
    FsEntry a;
    FsEntry c;
    Fs([&](FakePreloadFileSystem& fs) {
        a = fs.nodes.at(A).entry;
        c = fs.nodes.at(C).entry;
    });
    // The given entries are the starting points of the walk: Top, though named in the parameters,
    // is not handed out. They are taken from the back, like the children of a directory.
    MakeSim({a, c});
    EXPECT_EQ(Walk(), (std::vector<std::string>{"c", "a"}));
}

} // namespace PreloaderTestLocal
