/*
 * Tests a path kept as an absolute base and a relative part, where directories are added to the
 * relative part and the full path joins the two.
 */
#include "Common/FileSystem/PathPair.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

TEST(PathPairTest, BuildsARelativePartBelowAnAbsoluteBase)
{
    PathPair pair;
    pair.SetBase(Poco::Path("/base/dir/", Poco::Path::PATH_UNIX));
    pair.AddDirectory("one");
    // An empty name and "." add nothing, so only "one" and "two" appear.
    pair.AddDirectory("");
    pair.AddDirectory(".");
    pair.AddDirectory("two");
    EXPECT_EQ(pair.GetRelative().toString(Poco::Path::PATH_UNIX), "one/two/");
    EXPECT_EQ(pair.GetPath().toString(Poco::Path::PATH_UNIX), "/base/dir/one/two/");
    // Takes back the last directory added, "two".
    pair.AddDirectory("..");
    EXPECT_EQ(pair.GetPath().toString(Poco::Path::PATH_UNIX), "/base/dir/one/");
}

TEST(PathPairTest, RelativeBaseIsMadeAbsolute)
{
    PathPair pair;
    pair.SetBase(Poco::Path("sub/", Poco::Path::PATH_UNIX));
    // The expected path is built from the current directory, so the test does not depend on where
    // it is started.
    Poco::Path expected(Poco::Path::current());
    expected.pushDirectory("sub");
    EXPECT_TRUE(pair.GetPath().isAbsolute());
    EXPECT_EQ(pair.GetPath().toString(), expected.toString());
}
