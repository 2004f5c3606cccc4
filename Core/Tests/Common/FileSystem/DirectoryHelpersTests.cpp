/*
 * Tests the check whether a directory can be written to, the removal of files and trees with
 * repeated tries, and the splitting of a path into its elements. The fixture gives each test a
 * fresh random folder. Counting entries there shows that the check, which must try the directory
 * out, leaves no trace.
 */
#include "Common/FileSystem/DirectoryHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

class DirectoryHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each percent sign is replaced by a random hex digit, so runs do not meet in the same
        // folder.
        root = boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("dirhelpers-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(root);
    }
    void TearDown() override
    {
        boost::system::error_code ignored;
        // Gives back the rights that the read-only test takes away, so the tree can be removed
        // whatever is in it. Most tests have no such folder; the error code turns that failure
        // into one that is ignored instead of an exception.
        boost::filesystem::permissions(root / "readonly", boost::filesystem::owner_all, ignored);
        boost::filesystem::remove_all(root, ignored);
    }
    void WriteFile(const boost::filesystem::path& path) { std::ofstream(path.string()) << "x"; }
    std::size_t CountEntries(const boost::filesystem::path& dir)
    {
        return static_cast<std::size_t>(std::distance(boost::filesystem::directory_iterator(dir),
                                                      boost::filesystem::directory_iterator()));
    }

    boost::filesystem::path root;
};

} // namespace

TEST_F(DirectoryHelpersTest, WritableDirectoryLeavesNothingBehind)
{
    EXPECT_TRUE(IsWritableDirectory(root));
    EXPECT_EQ(CountEntries(root), 0u);

    WriteFile(root / "file");
    // A regular file and a missing path give false and not an exception.
    EXPECT_FALSE(IsWritableDirectory(root / "file"));
    EXPECT_FALSE(IsWritableDirectory(root / "missing"));
    // No one, not even the superuser, can create directories in /proc.
    EXPECT_FALSE(IsWritableDirectory("/proc"));
    // The one entry is the file written above, so the failed checks added nothing either.
    EXPECT_EQ(CountEntries(root), 1u);
}

TEST_F(DirectoryHelpersTest, ReadOnlyDirectoryIsNotWritable)
{
    // The superuser may write whatever the mode bits say, so the directory would count as writable
    // and the test would fail.
    if (geteuid() == 0)
    {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    const boost::filesystem::path dir = root / "readonly";
    boost::filesystem::create_directory(dir);
    // Takes away only the write permission. Reading stays allowed because CountEntries has to list
    // the directory below.
    boost::filesystem::permissions(dir,
                                   boost::filesystem::owner_read | boost::filesystem::owner_exe);
    EXPECT_FALSE(IsWritableDirectory(dir));
    EXPECT_EQ(CountEntries(dir), 0u);
}

TEST_F(DirectoryHelpersTest, RemovesWithRetries)
{
    WriteFile(root / "file");
    // A first try that succeeds is enough; the result tells whether the file is gone.
    EXPECT_TRUE(RemoveWithRetries(root / "file", 5, 0));
    EXPECT_FALSE(boost::filesystem::exists(root / "file"));
    // Nothing to remove counts as done.
    EXPECT_TRUE(RemoveWithRetries(root / "file", 0, 0));

    // A directory that is not empty cannot be removed: every try fails and the data stays.
    const boost::filesystem::path full = root / "full";
    boost::filesystem::create_directory(full);
    WriteFile(full / "keep");
    // Unlike RemoveAllWithRetries below, this one must not empty a directory in order to remove
    // it.
    EXPECT_FALSE(RemoveWithRetries(full, 2, 0));
    EXPECT_TRUE(boost::filesystem::exists(full / "keep"));

    // Removing the whole tree does take it.
    EXPECT_TRUE(RemoveAllWithRetries(full, 2, 0));
    EXPECT_FALSE(boost::filesystem::exists(full));
    // The tree is already gone, which counts as success here too, even with 0 passed for the
    // tries.
    EXPECT_TRUE(RemoveAllWithRetries(full, 0, 0));
}

TEST(SplitPathElementsTest, ListsTheElements)
{
    using Elements = std::vector<std::string>;
    // The root separator of an absolute path is an element of its own, while the separators
    // between names are dropped. An empty path has no elements.
    EXPECT_EQ(SplitPathElements("/a/b/c.txt"), (Elements{"/", "a", "b", "c.txt"}));
    EXPECT_EQ(SplitPathElements("a/b"), (Elements{"a", "b"}));
    EXPECT_EQ(SplitPathElements(""), Elements{});
}
