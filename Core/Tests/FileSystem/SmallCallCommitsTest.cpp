// The commits of the metadata store that small calls make on a filespace kept on disk, counted
// by the LMDB store under it: each commit is a write of a dozen pages, so one more than a call
// needs is a cost every caller pays.

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/FileSystem.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"
#include "Support/FileSystem/DiskChainNode.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace SmallCallCommitsTestLocal {

constexpr int Calls = 8;

class SmallCallCommitsTest : public ::testing::Test
{
protected:
    SmallCallCommitsTest()
        : root(std::filesystem::temp_directory_path() /
               ("small-call-commits-" + std::to_string(::getpid())))
        , paths(root)
        // Uploads wait long enough not to commit anything of their own during a test.
        , node(paths, identity, configKey, 60000)
    {}

    ~SmallCallCommitsTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    std::shared_ptr<ChainFilespaceIdentity> identity = std::make_shared<ChainFilespaceIdentity>();
    SecureString configKey = ChainFileSystemClient::MakeConfigKey();
    std::filesystem::path root;
    DiskChainPaths paths;
    DiskChainNode node;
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
