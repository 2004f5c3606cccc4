/*
 * Tests helpers that strip, compare, resolve and print paths, and functions that work out where
 * volumes are mounted. The link tests use a folder on disk that holds a real directory and a link
 * to it. The mount point tests change USER and HOME, which belong to the whole process, so each
 * saves the old value first and puts it back at the end.
 */
#include "Common/FileSystem/PathHelpers.h"

#include "Common/FileSystem/MountPoints.h"

#include <Poco/Path.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

namespace {
namespace fs = std::filesystem;

TEST(PathHelpersTest, StripsSeparatorsAndComparesIgnoringCase)
{
    // Nothing is left of a path made of separators only, so even the root becomes empty. That is
    // why "" and "/" compare as equal below.
    EXPECT_EQ(StripTrailingSeparators("///"), "");
    // Backslashes at the end are stripped like slashes, in any mixture.
    EXPECT_EQ(StripTrailingSeparators("/a/b\\/"), "/a/b");
    EXPECT_EQ(StripTrailingSeparators("a"), "a");

    EXPECT_TRUE(PathsEqualIgnoreCase("/Users/A/", "/users/a"));
    EXPECT_TRUE(PathsEqualIgnoreCase("", "/"));
    EXPECT_FALSE(PathsEqualIgnoreCase("/a", "/a/b"));
    EXPECT_FALSE(PathsEqualIgnoreCase("/a/b", "/a/c"));
}

class CanonicalizePathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("CanonicalizePathTest-" + std::to_string(getpid()));
        fs::create_directories(folder / "real");
        fs::create_directory_symlink(folder / "real", folder / "link");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(CanonicalizePathTest, ResolvesLinksDotsAndRelativePaths)
{
    // The link becomes "real", "sub/.." cancels out and the trailing slash goes, which leaves
    // real/file. Neither "sub" nor "file" exists, so missing parts are no error.
    EXPECT_EQ(CanonicalizePath((folder / "link" / "sub" / ".." / "file/").string()),
              (folder / "real" / "file").string());
    EXPECT_EQ(CanonicalizePath("no/such/dirs"), (fs::current_path() / "no/such/dirs").string());
    EXPECT_EQ(CanonicalizePath("/"), "/");
    // An empty path stays empty and does not turn into the current directory.
    EXPECT_EQ(CanonicalizePath(""), "");
}

TEST(PathHelpersTest, PrintsPocoPaths)
{
    std::ostringstream stream;
    // The "!" shows that the function returns the stream for further output.
    PrintPocoPath(stream, Poco::Path("/a/b/c.txt")) << "!";
    EXPECT_EQ(stream.str(), "/a/b/c.txt!");
}

TEST(MountPointsTest, DefaultMountPoints)
{
    EXPECT_EQ(GetSystemVolumesFolder(), "/mnt");
    // The first argument selects the parent: /mnt for 1 and 3, /media for 2 and 4, and the root
    // for 5. The name is split at its last dot, so "a.b.example" gives a.b/example. Nothing
    // follows the dot in "fs.", so no second folder is added.
    EXPECT_EQ(GetGenericVolumeMountPoint(1, "fs.example"), "/mnt/fs/example");
    EXPECT_EQ(GetGenericVolumeMountPoint(3, "fs.example"), "/mnt/fs/example");
    EXPECT_EQ(GetGenericVolumeMountPoint(2, "a.b.example"), "/media/a.b/example");
    EXPECT_EQ(GetGenericVolumeMountPoint(4, "fs."), "/media/fs");
    EXPECT_EQ(GetGenericVolumeMountPoint(5, "fs.example"), "/fs/example");
}

TEST(MountPointsTest, VolumesMountPointIsTheUsersMediaFolder)
{
    const char* saved = std::getenv("USER");
    // Copies the text, because setenv may invalidate the pointer that getenv returned. The
    // optional keeps an unset variable apart from an empty one.
    const std::optional<std::string> previous =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

    setenv("USER", "someone", 1);
    EXPECT_EQ(GetUserName(), "someone");
    EXPECT_EQ(GetVolumesMountPoint("fs"), "/media/someone/fs");

    // Without USER the password database names the user (or nobody, then no user folder).
    unsetenv("USER");
    const std::string user = GetUserName();
    EXPECT_EQ(GetVolumesMountPoint("fs"), user.empty() ? "/media/fs" : "/media/" + user + "/fs");

    // If USER was not set before, nothing is left to do: the unsetenv above already restored that
    // state. The checks use EXPECT, which does not end the test early, so this point is reached
    // even after a failed check.
    if (previous)
    {
        setenv("USER", previous->c_str(), 1);
    }
}

TEST(MountPointsTest, UserHomeMountPointFollowsHome)
{
    const char* saved = std::getenv("HOME");
    const std::optional<std::string> previous =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

    setenv("HOME", "/home/someone/", 1);
    EXPECT_EQ(GetUserHomeMountPoint("fs"), "/home/someone/Zelto/fs");
    // Slashes at the end of HOME and of the name are dropped, so the parts are joined by a single
    // one.
    EXPECT_EQ(GetUserHomeMountPoint("fs//"), "/home/someone/Zelto/fs");
    // With the root as home the result must not begin with two slashes.
    setenv("HOME", "/", 1);
    EXPECT_EQ(GetUserHomeMountPoint("fs"), "/Zelto/fs");

    unsetenv("HOME");
    // The home folder from the password database differs between machines, so only the end of the
    // path and its leading slash are checked.
    const std::string fromPasswordDatabase = GetUserHomeMountPoint("fs");
    EXPECT_TRUE(fromPasswordDatabase.ends_with("/Zelto/fs")) << fromPasswordDatabase;
    EXPECT_EQ(fromPasswordDatabase.front(), '/');

    if (previous)
    {
        setenv("HOME", previous->c_str(), 1);
    }
}
} // namespace
