// The LMDB store keeps its data file ahead of the data, so that most commits write only into
// space the file already has: the fills never reach below the file's end or the data, a commit
// into filled space dirties no more than its own pages, the records read back after a reopen,
// and a fill that fails loses nothing and is not retried at every commit.

#include "Common/LogCapture.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LMDBFileFillTestLocal {

namespace {

using Policy = PersistentKeyStore::ResourcePolicy;

// The bytes this process has had the kernel write towards the disk (dirtied pages included), or
// none where the kernel does not count them.
std::optional<std::uint64_t> WrittenBytes()
{
    std::ifstream counters("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (counters >> name >> value)
    {
        if (name == "write_bytes:")
        {
            return value;
        }
    }
    return std::nullopt;
}

std::uint64_t SizeOf(int descriptor)
{
    struct stat status
    {};
    EXPECT_EQ(::fstat(descriptor, &status), 0);
    return static_cast<std::uint64_t>(status.st_size);
}

// Records each fill with the file's size and the store's data at that moment; `reach` of the
// asked bytes is written (all of them by default, none with 0).
class RecordingStore final : public LMDBStore
{
public:
    RecordingStore()
        : LMDBStore(std::make_shared<TupleKeyComparator>())
    {}

    struct Fill
    {
        std::uint64_t from, to, reached, fileSize, used;
    };
    std::vector<Fill> fills;
    double reach = 1.0;

protected:
    std::uint64_t FillFile(int descriptor, std::uint64_t from, std::uint64_t to) noexcept override
    {
        const std::uint64_t size = SizeOf(descriptor);
        const KeyStoreStats stats = GetKeyStoreStats();
        const std::uint64_t used = (stats.lmdbStats->branchPages + stats.lmdbStats->leafPages +
                                    stats.lmdbStats->overflowPages) *
                                   stats.lmdbStats->pageSize;
        const auto part = static_cast<std::uint64_t>(static_cast<double>(to - from) * reach);
        const std::uint64_t reached = LMDBStore::FillFile(descriptor, from, from + part);
        fills.push_back({from, to, reached, size, used});
        return reached;
    }
};

class LMDBFileFillTest : public ::testing::Test
{
protected:
    LMDBFileFillTest() { store.Open(Root(), Policy::Keep); }

    boost::filesystem::path Root() const { return folder.Path() / "store"; }
    std::uint64_t FileSize() const { return boost::filesystem::file_size(Root() / "data.mdb"); }

    // `commits` commits of `perCommit` new records of 200 bytes each, spread over the key space;
    // returns how many of them changed the file's size.
    int CommitRecords(int commits, int perCommit)
    {
        int grew = 0;
        for (int commit = 0; commit < commits; ++commit)
        {
            const std::uint64_t before = FileSize();
            auto batch = store.CreateWriteBatch();
            for (int n = 0; n < perCommit; ++n)
            {
                const auto key = static_cast<std::uint32_t>(next * 7919 % 1000003);
                batch->Put(Bytes(NumberKey(key)), Bytes(ValueOf(key)));
                written.push_back(key);
                ++next;
            }
            store.CommitWrites(batch);
            store.Flush();
            grew += FileSize() != before;
        }
        return grew;
    }

    static std::string ValueOf(std::uint32_t key) { return std::string(200, 'a' + key % 26); }

    void ExpectEveryRecordAfterAReopen()
    {
        store.Close();
        store.Open(Root(), Policy::Keep);
        MutableBuffer out;
        for (const std::uint32_t key : written)
        {
            ASSERT_EQ(ToString(store.Get(Bytes(NumberKey(key)), &out)), ValueOf(key)) << key;
        }
    }

    ScopedTempFolder folder;
    RecordingStore store;
    std::vector<std::uint32_t> written;
    std::uint32_t next = 0;
};

TEST_F(LMDBFileFillTest, MostCommitsWriteIntoSpaceTheFileHasAndTheFillsStayPastTheData)
{
    // Small commits (the data grows by about a page each) and large ones (many pages each).
    for (const int perCommit : {4, 120})
    {
        SCOPED_TRACE(perCommit);
        const std::optional<std::uint64_t> writtenBefore = WrittenBytes();
        const int grew = CommitRecords(200, perCommit);
        const std::optional<std::uint64_t> writtenAfter = WrittenBytes();
        if (writtenBefore && writtenAfter)
        {
            // The leaves of the records and their share of LMDB's tree and free list: about 6
            // pages a small commit and 230 a large one. A fill in writes larger than a page made
            // the page cache hold it in large folios, and each page LMDB wrote there then dirtied
            // a whole folio: 18 and 520 pages.
            const std::uint64_t pagesPerCommit = perCommit == 4 ? 12 : 360;
            EXPECT_LE(*writtenAfter - *writtenBefore, std::uint64_t{200} * pagesPerCommit * 4096);
        }
        ASSERT_FALSE(store.fills.empty());
        for (const RecordingStore::Fill& fill : store.fills)
        {
            EXPECT_GE(fill.from, fill.fileSize);
            EXPECT_GE(fill.from, fill.used);
            EXPECT_EQ(fill.reached, fill.to);
            EXPECT_GE(fill.to - fill.from, std::uint64_t{16} * 1024);
            EXPECT_LE(fill.to - fill.fileSize, std::uint64_t{512} * 1024 + 4 * 4096);
        }
        // Without the fills, more than a quarter of the small commits and every large one grow
        // the file.
        EXPECT_LE(grew, perCommit == 4 ? 20 : 100) << store.fills.size() << " fills";
        ExpectEveryRecordAfterAReopen();
        store.fills.clear();
    }
}

TEST_F(LMDBFileFillTest, AFillThatFailsLosesNothingAndWaitsForTheDataToGrow)
{
    // Nothing written, then half of each fill: the commits grow the file themselves.
    for (const double reach : {0.0, 0.5})
    {
        SCOPED_TRACE(reach);
        store.reach = reach;
        LogCapture capture("LMDBStore", LogLevel::Warning);
        CommitRecords(300, 4);
        ASSERT_FALSE(store.fills.empty());
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Could not fill the data file ahead"));
        // One try per fill's worth of growth (at least 64 KiB), not one per commit.
        EXPECT_LE(store.fills.size(), 300u / 10);
        ExpectEveryRecordAfterAReopen();
        store.fills.clear();
    }
}

} // namespace

} // namespace LMDBFileFillTestLocal
