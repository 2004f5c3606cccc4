// The commits of the metadata store that small calls make on a filespace kept on disk, counted
// by the LMDB store under it: each commit is a write of a dozen pages, so one more than a call
// needs is a cost every caller pays.

#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Support/FileSystem/DiskChainNode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace SmallCallCommitsTestLocal {

constexpr int Calls = 8;

class SmallCallCommitsTest : public ::testing::Test
{
protected:
    DiskChainFilespace disk{"small-call-commits"};
    // Uploads wait long enough not to commit anything of their own during a test.
    DiskChainNode node{disk.paths, disk.identity, disk.configKey, 60000};
};

// A create commits the entry and the file's data record together, and the flush and close that
// follow commit nothing: once per file, where the entry and the data record were two commits.
TEST_F(SmallCallCommitsTest, CreateFlushAndCloseCommitOnce)
{
    FileSystem& fs = node.Fs();
    // The first create of a process may store what it sets up once.
    fs.Close(fs.Create("/first", FileSystem::LockingOptions()));
    fs.FlushAll();

    const std::uint64_t before = node.MetadataCommits();
    for (int call = 0; call < Calls; ++call)
    {
        const FileHandle handle =
            fs.Create("/file-" + std::to_string(call), FileSystem::LockingOptions());
        fs.Flush(handle);
        fs.Close(handle);
    }
    EXPECT_EQ(node.MetadataCommits() - before, std::uint64_t{Calls});
    for (int call = 0; call < Calls; ++call)
    {
        EXPECT_TRUE(fs.FileExists("/file-" + std::to_string(call))) << call;
        EXPECT_EQ(fs.GetEntry("/file-" + std::to_string(call), 0).size, 0u) << call;
    }
}

struct MadeBy
{
    const char* name;
    std::function<FileHandle(FileSystem&, const std::string&)> make;
};

// A create's commit is made durable without waiting for a flush, and the flush of the close that
// follows finds it so: one sync per created file, begun before the close. Each file's sync is
// waited for within less than half the metadata store's periodic flush (5 s): were the creates
// not to start their syncs, the periodic flush could rescue a file's wait now and then but not
// all sixteen. The wait is that long because a sync on a loaded shared disk takes up to a second.
TEST_F(SmallCallCommitsTest, ACreateStartsTheSyncThatItsCloseThenShares)
{
    const MadeBy ways[] = {
        {"create",
         [](FileSystem& fs, const std::string& path) {
             return fs.Create(path, FileSystem::LockingOptions());
         }},
        {"open for writing that creates, under the folder's lock",
         [](FileSystem& fs, const std::string& path) {
             FileSystem::LockingOptions locking;
             locking.lockOnOpen = true;
             return fs.Open(path, DesiredAccess::Read | DesiredAccess::Write, locking, true);
         }},
    };
    FileSystem& fs = node.Fs();
    fs.Close(fs.Create("/first", FileSystem::LockingOptions()));
    fs.FlushAll();
    for (const MadeBy& way : ways)
    {
        SCOPED_TRACE(way.name);
        for (int call = 0; call < Calls; ++call)
        {
            const std::string path = std::string("/synced-") + way.name[0] + std::to_string(call);
            const std::uint64_t before = node.MetadataSyncs();
            const FileHandle handle = way.make(fs, path);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
            while ((node.MetadataSyncs() == before || node.MetadataUnsynced()) &&
                   std::chrono::steady_clock::now() < limit)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ASSERT_FALSE(node.MetadataUnsynced()) << call << ": the creation is not synced";
            fs.Flush(handle);
            fs.Close(handle);
            EXPECT_EQ(node.MetadataSyncs() - before, 1u) << call;
            EXPECT_TRUE(fs.FileExists(path)) << call;
        }
    }
}

} // namespace SmallCallCommitsTestLocal
