/*
 * Compares GetHostName with the name the Linux kernel publishes under /proc, which must not be
 * empty.
 */
#include "Common/Utils/HostName.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(HostNameTest, MatchesTheKernelsHostName)
{
    std::ifstream file("/proc/sys/kernel/hostname");
    std::string expected;
    std::getline(file, expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(GetHostName(), expected);
}
