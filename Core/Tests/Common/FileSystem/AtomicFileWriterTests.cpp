/*
 * Tests a writer that collects new content apart from the target and puts it in place only on
 * Commit, or in one call through WriteFile. Every test works in a folder of its own, and counts
 * the entries there to find temporary files left behind. The failure tests check that the old
 * target survives.
 */
#include "../ScopedFileSizeLimit.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/AtomicFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {
namespace fs = std::filesystem;

class AtomicFileWriterTest : public testing::Test
{
protected:
    // The process id keeps test processes running at the same time apart. The folder is removed
    // first because an earlier process with the same id may have left one.
    AtomicFileWriterTest()
        : folder(fs::temp_directory_path() / ("AtomicFileWriterTest-" + std::to_string(getpid())))
        , target(folder / "settings.json")
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    ~AtomicFileWriterTest() override { fs::remove_all(folder); }

    static std::string Read(const fs::path& path)
    {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    size_t EntryCount() const
    {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // Has to be declared before target, whose initialiser uses it.
    fs::path folder;
    fs::path target;
};

TEST_F(AtomicFileWriterTest, ReplacesContentWithTheGivenMode)
{
    std::ofstream(target) << "old content that is longer than the new one";
    chmod(target.c_str(), 0644);

    AtomicFileWriter writer(target);
    writer.GetStream() << "new " << 42;
    EXPECT_EQ(Read(target), "old content that is longer than the new one"); // nothing before Commit
    writer.Commit();

    EXPECT_EQ(Read(target), "new 42");
    struct stat status
    {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // The old file had 0644, so the mode comes from the writer's default of 0600 and not from the
    // file it replaces. The mask drops the file type bits.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_EQ(EntryCount(), 1U); // no temporary file left behind

    AtomicFileWriter::WriteFile(target, "marker", 0640);
    EXPECT_EQ(Read(target), "marker");
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
}

TEST_F(AtomicFileWriterTest, FullDiskKeepsTheOldFile)
{
    AtomicFileWriter::WriteFile(target, "old");
    const std::string large(64 * 1024, 'x');
    {
        // The limit of 1000 bytes stops the 65536 byte content part-way. The block ends the limit
        // before the results are checked.
        ScopedFileSizeLimit fullDisk(1000);
        EXPECT_THROW(AtomicFileWriter::WriteFile(target, large), IoException);
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(EntryCount(), 1U);
}

TEST_F(AtomicFileWriterTest, FailuresLeaveNothingBehind)
{
    // A target that cannot be replaced: the rename fails after the content was written.
    fs::create_directories(target / "child");
    // A file cannot be renamed over a directory, so this reaches the last step and fails there.
    EXPECT_THROW(AtomicFileWriter::WriteFile(target, "data"), IoException);
    EXPECT_TRUE(fs::is_directory(target / "child"));
    // The one entry is the target directory itself, so the temporary file is gone.
    EXPECT_EQ(EntryCount(), 1U);

    // A folder that does not exist: nothing can be created.
    EXPECT_THROW(AtomicFileWriter::WriteFile(folder / "missing" / "file", "data"), IoException);
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

} // namespace
