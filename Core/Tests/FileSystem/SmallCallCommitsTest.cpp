// The commits of the metadata store that small calls make on a filespace kept on disk, counted
// by the LMDB store under it: each commit is a write of a dozen pages, so one more than a call
// needs is a cost every caller pays.

#include "FileSystem/Client/FileSystem.h"
#include "Support/FileSystem/DiskChainNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

} // namespace SmallCallCommitsTestLocal
