/*
 * Tests a folder object that creates and opens files and subfolders by plain name and must not
 * reach anything outside itself. Names that are not a single component are refused with
 * InvalidArgumentException, while links, pipes and other unsuitable entries give IoException. A
 * file with known content sits beside the tested folder, and reading it again after the refused
 * calls shows whether one of them got out. The last steps replace the folder's path while the
 * object is in use.
 */
#include "Common/FileSystem/ConfinedFolder.h"

#include "Common/BasicTypes/Exceptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

class ConfinedFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("ConfinedFolderTest-" + std::to_string(getpid()));
        fs::create_directories(root);
        outside = root / "outside.txt";
        std::ofstream(outside) << "precious";
    }
    void TearDown() override { fs::remove_all(root); }

    // Uses lstat, so a link would be judged by itself and not by what it points to.
    static mode_t Mode(const fs::path& path)
    {
        struct stat status
        {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path root;
    // Has to read "precious" after every refused call; truncating it would show up as well as
    // overwriting it.
    fs::path outside;
};

TEST(ConfinedFolderNameTest, AcceptsOnlySinglePlainComponents)
{
    // Dots are fine unless the whole name is "." or "..". Bytes above 127 pass, and 255 bytes is
    // the longest name accepted.
    for (const std::string& name :
         std::vector<std::string>{"trace.etl", "events-1700000000.log", ".hidden", "a..b", "...",
                                  "\xC3\xA4", std::string(255, 'x')})
    {
        EXPECT_TRUE(ConfinedFolder::IsAcceptableName(name)) << name;
    }
    // Besides separators and the two dot names, control characters are refused, including DEL and
    // a zero byte in the middle. 256 bytes is one too many.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "/etc/passwd", "a\nb", "tab\t",
                                  "del\x7F", std::string("nul\0x", 5), std::string(256, 'x')})
    {
        EXPECT_FALSE(ConfinedFolder::IsAcceptableName(name)) << name;
    }
}

TEST_F(ConfinedFolderTest, CreatesPrivateFoldersAndFilesAndReplacesContent)
{
    const fs::path path = root / "new" / "dumps";
    const ConfinedFolder folder(path);
    // The constructor creates missing parents too, and they get the same private mode.
    EXPECT_EQ(Mode(root / "new"), 0700u);
    EXPECT_EQ(Mode(path), 0700u);

    *folder.CreateFile("trace.etl") << "a long first content";
    // The stream returned by CreateFile was a temporary that ended with its statement, so the
    // content has been flushed by the time it is read here.
    EXPECT_EQ(Read(path / "trace.etl"), "a long first content");
    EXPECT_EQ(Mode(path / "trace.etl"), 0600u);

    // Opens the file to everyone, so that the next CreateFile has a mode to put right. The shorter
    // second content would show leftovers of the first if the file were not truncated.
    fs::permissions(path / "trace.etl", fs::perms::all);
    *folder.CreateFile("trace.etl") << "short";
    EXPECT_EQ(Read(path / "trace.etl"), "short");
    EXPECT_EQ(Mode(path / "trace.etl"), 0600u) << "an existing file is made private again";

    std::string content;
    *folder.OpenFile("trace.etl") >> content;
    EXPECT_EQ(content, "short");
    EXPECT_EQ(folder.PathOf("trace.etl"), path / "trace.etl");
}

TEST_F(ConfinedFolderTest, RefusesNamesThatLeaveTheFolder)
{
    const ConfinedFolder folder(root / "dumps");
    for (const std::string name : {"../outside.txt", "..", "/tmp/x", "sub/x", "", "a\rb"})
    {
        EXPECT_THROW(folder.CreateFile(name), InvalidArgumentException) << name;
        EXPECT_THROW(folder.OpenFile(name), InvalidArgumentException) << name;
        EXPECT_THROW(folder.OpenFolder(name), InvalidArgumentException) << name;
    }
    EXPECT_EQ(Read(outside), "precious");
    // OpenFolder creates folders that are missing, so this also shows that no refused name left
    // one behind.
    EXPECT_TRUE(fs::is_empty(root / "dumps"));
}

TEST_F(ConfinedFolderTest, FollowsNoLinkAndWritesNothingButRegularFiles)
{
    const ConfinedFolder folder(root / "dumps");
    fs::create_symlink(outside, root / "dumps" / "link.etl");
    fs::create_directory_symlink(root, root / "dumps" / "linkedFolder");
    // A hard link is an ordinary regular file to open(), so refusing to follow symbolic links does
    // not catch it. Writing through it would change outside.txt.
    fs::create_hard_link(outside, root / "dumps" / "hard.etl");
    // Opening a pipe in the usual blocking way waits for the other end. No one opens it here, so
    // such an open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((root / "dumps" / "fifo.etl").c_str(), 0600), 0);
    fs::create_directory(root / "dumps" / "folder.etl");

    for (const std::string name : {"link.etl", "hard.etl", "fifo.etl", "folder.etl"})
    {
        // The write is part of the checked statement, so a stream that was handed out wrongly
        // would really be written to and spoil the outside file.
        EXPECT_THROW(*folder.CreateFile(name) << "overwritten", IoException) << name;
    }
    EXPECT_THROW(folder.OpenFile("link.etl"), IoException);
    EXPECT_THROW(folder.OpenFile("fifo.etl"), IoException);
    EXPECT_THROW(folder.OpenFile("missing.etl"), IoException);
    // The link leads to the parent folder, so following it would leave the confined one.
    EXPECT_THROW(folder.OpenFolder("linkedFolder"), IoException);
    EXPECT_THROW(folder.OpenFolder("hard.etl"), IoException);
    EXPECT_EQ(Read(outside), "precious");
}

TEST_F(ConfinedFolderTest, SubFoldersAreConfinedInTheirTurn)
{
    const ConfinedFolder folder(root / "dumps");
    // The subfolder does not exist yet; opening it creates it, private like its parent.
    const ConfinedFolder sub = folder.OpenFolder("2026");
    EXPECT_EQ(Mode(root / "dumps" / "2026"), 0700u);
    EXPECT_EQ(sub.GetPath(), root / "dumps" / "2026");
    *sub.CreateFile("x") << "inside";
    EXPECT_EQ(Read(root / "dumps" / "2026" / "x"), "inside");
    EXPECT_THROW(sub.CreateFile(".."), InvalidArgumentException);

    // The folder stays the one opened even when its path is replaced afterwards.
    fs::rename(root / "dumps", root / "moved");
    // The old path now leads to root. Looking the path up again would put the file at
    // root/after.etl, whereas the folder opened at the start is now called "moved".
    fs::create_directory_symlink(root, root / "dumps");
    *folder.CreateFile("after.etl") << "still inside";
    EXPECT_EQ(Read(root / "moved" / "after.etl"), "still inside");
    EXPECT_FALSE(fs::exists(root / "after.etl"));
}

TEST_F(ConfinedFolderTest, FolderThatCannotBeCreatedIsAnIoError)
{
    // The parent in this path is a regular file, so no folder can be made below it.
    EXPECT_THROW(ConfinedFolder(outside / "sub"), IoException);
}
} // namespace
