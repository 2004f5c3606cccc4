/*
 * Checks the path helpers of FsUtils against expected strings: which paths count as a root, how a
 * path is made relative or has its repeated separators collapsed, and how one path is cut from or
 * put in front of another. IsSubPath and StripRootPoint share one rule, comparing whole elements
 * without regard to case, and yield the same remainder.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/FsUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using boost::filesystem::path;

TEST(FsUtilsTest, RootPaths)
{
    // The empty path and one slash count as root but "//" does not, although NormalizePath turns
    // all three into the empty path.
    EXPECT_TRUE(FsUtils::IsRootPath(""));
    EXPECT_TRUE(FsUtils::IsRootPath("/"));
    EXPECT_FALSE(FsUtils::IsRootPath("//"));
    EXPECT_FALSE(FsUtils::IsRootPath("/a"));
    EXPECT_FALSE(FsUtils::IsRootPath("."));
}

TEST(FsUtilsTest, NormalizePathGivesTheRelativeForm)
{
    // Outer separators and a final "." element go, while inner ones stay: "///a//b///" becomes
    // "a//b". Two spellings of one path can therefore still differ afterwards.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},   {"/", ""},           {".", ""},        {"/.", ""},
        {"//", ""}, {"/a/b/", "a/b"},    {"a/b/.", "a/b"}, {"///a//b///", "a//b"},
        {"a", "a"}, {"/a/./b", "a/./b"}, {"a/.b", "a/.b"},
    };
    for (const auto& [input, expected] : cases)
    {
        EXPECT_EQ(FsUtils::NormalizePath(input).string(), expected) << input;
    }
}

TEST(FsUtilsTest, CollapseSeparatorsReadsEachRunAsOne)
{
    // Unlike NormalizePath, this keeps the leading slash and a lone root; a trailing separator is
    // dropped and "." elements stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},           {"/", "/"},           {"//", "/"},
        {"///", "/"},       {"//new", "/new"},    {"/a//b/", "/a/b"},
        {"a///b//", "a/b"}, {"/a/./b", "/a/./b"}, {"a", "a"},
    };
    for (const auto& [input, expected] : cases)
    {
        EXPECT_EQ(FsUtils::CollapseSeparators(input).string(), expected) << input;
    }
}

TEST(FsUtilsTest, IsSubPathComparesElementsIgnoringCase)
{
    path rest;
    EXPECT_TRUE(FsUtils::IsSubPath("/Volumes/X", "/volumes/x/dir/file", &rest));
    EXPECT_EQ(rest.string(), "dir/file");
    EXPECT_TRUE(FsUtils::IsSubPath("/Volumes/X/", "/Volumes/X/dir", &rest));
    EXPECT_EQ(rest.string(), "dir");
    // Equal paths count as a sub path, and the remainder left by the check before is cleared.
    EXPECT_TRUE(FsUtils::IsSubPath("/Volumes/X", "/Volumes/X", &rest));
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(FsUtils::IsSubPath(".", "a/b", &rest));
    EXPECT_EQ(rest.string(), "a/b");
    EXPECT_TRUE(FsUtils::IsSubPath("/Volumes/X", "/Volumes/X/a"));

    // "XY" merely begins with the same letters as the element "X", a parent does not lie below its
    // child, and a relative path does not match an absolute one.
    EXPECT_FALSE(FsUtils::IsSubPath("/Volumes/X", "/Volumes/XY/a"));
    EXPECT_FALSE(FsUtils::IsSubPath("/Volumes/X", "/Volumes"));
    EXPECT_FALSE(FsUtils::IsSubPath("/Volumes/X", "Volumes/X/a"));
}

TEST(FsUtilsTest, StripRootPointRemovesTheMountPoint)
{
    EXPECT_EQ(FsUtils::StripRootPoint("/Volumes/X", "/volumes/x/dir/file").string(), "dir/file");
    // An empty root point leaves the path as it is, leading slash included.
    EXPECT_EQ(FsUtils::StripRootPoint("", "/a/b").string(), "/a/b");
    try
    {
        FsUtils::StripRootPoint("/Volumes/X", "/other");
        ADD_FAILURE() << "no exception";
    }
    catch (const ExceptionWrapper<InvalidArgumentException>& e)
    {
        EXPECT_STREQ(e.GetWhat(), "Invalid argument");
    }
}

TEST(FsUtilsTest, JoinPath)
{
    EXPECT_EQ(FsUtils::JoinPath("", "a/b").string(), "a/b");
    EXPECT_EQ(FsUtils::JoinPath("/root", "a/b").string(), "/root/a/b");
    EXPECT_EQ(FsUtils::JoinPath("/root/", "a").string(), "/root/a");
}

} // namespace
