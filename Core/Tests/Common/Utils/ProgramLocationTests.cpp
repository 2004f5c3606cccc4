/*
 * Checks that GetProgramLocation gives an absolute path to the file behind /proc/self/exe.
 */
#include "Common/Utils/ProgramLocation.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

TEST(ProgramLocationTest, NamesTheRunningExecutableWithoutLinks)
{
    const boost::filesystem::path location = GetProgramLocation();
    EXPECT_TRUE(location.is_absolute());
    // symlink_status looks at the path itself; status would follow a link and hide it.
    EXPECT_FALSE(boost::filesystem::is_symlink(boost::filesystem::symlink_status(location)));
    EXPECT_TRUE(boost::filesystem::equivalent(location, "/proc/self/exe"));
}
