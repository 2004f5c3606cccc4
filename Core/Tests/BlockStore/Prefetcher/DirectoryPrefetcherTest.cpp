#include "BlockStore/Prefetcher/DirectoryPrefetcher.h"

#include "BlockStore/Prefetcher/PrefetcherTestSupport.h"
#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace BlockStore;
using namespace PrefetcherTesting;
using namespace std::chrono_literals;

namespace {

class DirectoryPrefetcherTest : public PrefetcherTest
{
protected:
    static FileId File(std::uint64_t k) { return FileId(2, k); }

    // A prefetcher over files 1..count of the directory, on the test's clock.
    std::shared_ptr<DirectoryPrefetcher>
    Make(std::uint64_t count = 100, const PrefetcherConfig& config = DefaultPrefetcherConfig())
    {
        context.files = std::make_shared<std::vector<FileId>>();
        for (std::uint64_t k = 1; k <= count; ++k)
        {
            context.files->push_back(File(k));
        }
        return std::make_shared<DirectoryPrefetcher>(directory, config, context.files,
                                                     [this] { return now; });
    }

    // A client read of the file's first block within the directory; true when taken.
    bool ReadFile(DirectoryPrefetcher& prefetcher, std::uint64_t k)
    {
        return ReadThrough(prefetcher, Read(ExtendedObjectId(File(k)), 0, 1), context);
    }

    // The files (their counters) of the ranges, each range checked to be one data-cache block 0.
    static std::vector<std::uint64_t> FilesOf(const std::vector<PrefetchRange>& ranges)
    {
        std::vector<std::uint64_t> counters;
        for (const auto& range : ranges)
        {
            EXPECT_EQ(range.kind, Data);
            EXPECT_EQ(range.limit, range.start + 1);
            counters.push_back(range.objectId.fileId.GetCounter());
        }
        return counters;
    }

    static std::vector<std::uint64_t> Counters(std::uint64_t first, std::uint64_t end)
    {
        std::vector<std::uint64_t> counters;
        for (auto k = first; k < end; ++k)
        {
            counters.push_back(k);
        }
        return counters;
    }

    const ExtendedObjectId directory{FileId(1, 500)};
    IoPrefetchContext context{directory, nullptr};
    std::chrono::steady_clock::time_point now{1000h};
};

TEST_F(DirectoryPrefetcherTest, ReadsOutsideTheDirectoryAreDeclined)
{
    auto prefetcher = Make();
    const auto read = Read(ExtendedObjectId(File(1)), 0, 1);
    EXPECT_FALSE(prefetcher->OnGet(read, IoPrefetchContext{}));
    EXPECT_FALSE(prefetcher->OnGet(read, IoPrefetchContext{ExtendedObjectId(FileId(1, 501)), {}}));
    EXPECT_FALSE(
        prefetcher->OnGet(read, IoPrefetchContext{ExtendedObjectId(FileId(1, 500), 4), {}}));
    EXPECT_EQ(prefetcher->GetFilesAccessed(), 0u);
    EXPECT_EQ(prefetcher->GetName(), "DirectoryPrefetcher((1:500))");
}

// 16 files may be started while at most three files were read, then 33, 50, 67; only from the
// third file read on is anything proposed, in listing order, skipping the files read.
TEST_F(DirectoryPrefetcherTest, PrefetchingRampsWithTheFilesRead)
{
    auto prefetcher = Make();
    LogCapture capture("DirectoryPrefetcher");
    const std::vector<std::uint32_t> ramp = {16, 16, 16, 33, 50, 67, 68};
    for (std::uint64_t k = 1; k <= 2; ++k)
    {
        ASSERT_TRUE(ReadFile(*prefetcher, k));
        EXPECT_EQ(prefetcher->GetMaxPrefetch(), ramp[k - 1]);
        EXPECT_TRUE(prefetcher->GetNextPrefetchIos(1).empty());
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "GetNextPrefetchIos skip | directoryId=(1:500), "
                                                  "filesAccessed=2, prefetchedObjects=0"));

    ASSERT_TRUE(ReadFile(*prefetcher, 3));
    EXPECT_EQ(FilesOf(Drain(*prefetcher)), Counters(4, 20));
    EXPECT_EQ(prefetcher->GetPrefetchedObjects(), 16u);

    // File 4 was started already: reading it raises the limit without starting it again.
    ASSERT_TRUE(ReadFile(*prefetcher, 4));
    EXPECT_EQ(prefetcher->GetMaxPrefetch(), 33u);
    EXPECT_EQ(FilesOf(Drain(*prefetcher)), Counters(20, 37));
    EXPECT_EQ(prefetcher->GetPrefetchedObjects(), 33u);

    for (std::uint64_t k = 5; k <= 7; ++k)
    {
        ASSERT_TRUE(ReadFile(*prefetcher, k));
        EXPECT_EQ(prefetcher->GetMaxPrefetch(), ramp[k - 1]) << k << " files read";
    }
    // A file read again counts once.
    ASSERT_TRUE(ReadFile(*prefetcher, 7));
    EXPECT_EQ(prefetcher->GetFilesAccessed(), 7u);
}

// With count 1 the call after a file's last block moves past it without counting it again; a
// larger count gathers ranges of several files.
TEST_F(DirectoryPrefetcherTest, CountBoundsEachCall)
{
    auto prefetcher = Make();
    for (std::uint64_t k = 1; k <= 3; ++k)
    {
        ASSERT_TRUE(ReadFile(*prefetcher, k));
    }
    EXPECT_EQ(FilesOf(prefetcher->GetNextPrefetchIos(1)), Counters(4, 5));
    EXPECT_EQ(prefetcher->GetPrefetchedObjects(), 1u);
    EXPECT_EQ(FilesOf(prefetcher->GetNextPrefetchIos(1)), Counters(5, 6));
    EXPECT_EQ(prefetcher->GetPrefetchedObjects(), 2u);
    EXPECT_EQ(FilesOf(prefetcher->GetNextPrefetchIos(3)), Counters(6, 9));
    EXPECT_TRUE(prefetcher->GetNextPrefetchIos(0).empty());
    EXPECT_EQ(prefetcher->GetPrefetchedObjects(), 5u);
}

// A deleted file leaves the queue even halfway through its blocks; a delete of a file the
// prefetcher never met creates no state, and the file is prefetched as any other.
TEST_F(DirectoryPrefetcherTest, DeletedFilesAreSkipped)
{
    PrefetcherConfig config = DefaultPrefetcherConfig();
    config.dirPrefetchBytesPerFile = 2 * BlockSize;
    auto prefetcher = Make(10, config);
    for (std::uint64_t k = 1; k <= 3; ++k)
    {
        ASSERT_TRUE(ReadFile(*prefetcher, k));
    }
    const auto first = prefetcher->GetNextPrefetchIos(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (PrefetchRange{ExtendedObjectId(File(4)), 0, 1, Data, 0}));

    prefetcher->OnDelete(File(4));
    prefetcher->OnDelete(File(6));
    EXPECT_FALSE(prefetcher->Knows(File(6)));

    const auto ranges = prefetcher->GetNextPrefetchIos(4);
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges[0], (PrefetchRange{ExtendedObjectId(File(5)), 0, 1, Data, 0}));
    EXPECT_EQ(ranges[1], (PrefetchRange{ExtendedObjectId(File(5)), 1, 2, Data, 0}));
    EXPECT_EQ(ranges[2], (PrefetchRange{ExtendedObjectId(File(6)), 0, 1, Data, 0}));
    EXPECT_EQ(ranges[3], (PrefetchRange{ExtendedObjectId(File(6)), 1, 2, Data, 0}));
}

// A file not read for more than 30 s is forgotten: it no longer counts, and counts again when it
// is read again.
TEST_F(DirectoryPrefetcherTest, IdleFilesAreForgottenAndCountAgain)
{
    auto prefetcher = Make();
    ASSERT_TRUE(ReadFile(*prefetcher, 1));
    ASSERT_TRUE(ReadFile(*prefetcher, 2));
    now += 20s;
    ASSERT_TRUE(ReadFile(*prefetcher, 3));
    EXPECT_FALSE(prefetcher->GetNextPrefetchIos(1).empty());

    now += 11s;
    EXPECT_TRUE(prefetcher->GetNextPrefetchIos(1).empty());
    EXPECT_EQ(prefetcher->GetFilesAccessed(), 1u);

    ASSERT_TRUE(ReadFile(*prefetcher, 1));
    EXPECT_EQ(prefetcher->GetFilesAccessed(), 2u);
    ASSERT_TRUE(ReadFile(*prefetcher, 2));
    EXPECT_FALSE(prefetcher->GetNextPrefetchIos(1).empty());
}

// Prefetches into a snapshot of the directory address the snapshot's files; finished ranges make
// the hits of later reads and the statistics.
TEST_F(DirectoryPrefetcherTest, FinishedRangesGiveHitsAndStatistics)
{
    auto prefetcher = Make();
    for (std::uint64_t k = 1; k <= 3; ++k)
    {
        ASSERT_TRUE(ReadFile(*prefetcher, k));
    }
    const auto ranges = prefetcher->GetNextPrefetchIos(2);
    ASSERT_EQ(FilesOf(ranges), Counters(4, 6));
    for (const auto& range : ranges)
    {
        prefetcher->OnPrefetchFinished(range, Missed(range));
    }
    EXPECT_EQ(prefetcher->GetStats(), (PrefetcherStats{0, 0, 2, 2 * BlockSize, 2 * BlockSize, 2}));

    const auto read = Read(ExtendedObjectId(File(4)), 0, 3);
    auto done = prefetcher->OnGet(read, context);
    ASSERT_TRUE(done);
    EXPECT_EQ(prefetcher->GetHits(read, context), 1u);
    EXPECT_EQ(prefetcher->GetHits(read, IoPrefetchContext{}), 0u);
    done(read, Blocks(0, 3));
    EXPECT_EQ(prefetcher->GetStats(),
              (PrefetcherStats{1, BlockSize, 1, BlockSize, 2 * BlockSize, 2}));

    const ExtendedObjectId snapshotDirectory(FileId(1, 500), 3);
    auto snapshot = std::make_shared<DirectoryPrefetcher>(
        snapshotDirectory, DefaultPrefetcherConfig(), context.files, [this] { return now; });
    const IoPrefetchContext inSnapshot{snapshotDirectory, context.files};
    for (std::uint64_t k = 1; k <= 3; ++k)
    {
        ASSERT_TRUE(ReadThrough(*snapshot, Read(ExtendedObjectId(File(k), 3), 0, 1), inSnapshot));
    }
    EXPECT_EQ(snapshot->GetNextPrefetchIos(1),
              (std::vector<PrefetchRange>{{ExtendedObjectId(File(4), 3), 0, 1, Data, 0}}));
}

} // namespace
