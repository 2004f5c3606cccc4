#include "Common/Utils/ExecutableVersion.h"

#include <gtest/gtest.h>

#include <sstream>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ExecutableVersionTestsLocal {

using ExecutableVersion::SemVer;

TEST(ExecutableVersionTest, CompareIgnoresTheBuildNumber)
{
    struct Case
    {
        SemVer left;
        SemVer right;
        int compare;
        bool greater;
        bool greaterOrEqual;
    };
    const Case cases[] = {
        {{3, 7, 8299}, {3, 7, 1}, 0, true, true},     {{3, 7, 1}, {3, 7, 8299}, 0, false, false},
        {{3, 7, 8299}, {3, 7, 8299}, 0, false, true}, {{3, 7, 8299}, {3, 8, 0}, 2, false, false},
        {{3, 7, 8299}, {2, 9, 0}, 1, true, true},     {{3, 10, 0}, {3, 9, 65535}, 1, true, true},
        {{200, 0, 0}, {100, 255, 0}, 1, true, true},
    };
    for (const auto& [left, right, compare, greater, greaterOrEqual] : cases)
    {
        EXPECT_EQ(left.Compare(right), compare) << left << " vs " << right;
        EXPECT_EQ(left > right, greater) << left << " vs " << right;
        EXPECT_EQ(left >= right, greaterOrEqual) << left << " vs " << right;
    }
    EXPECT_EQ(SemVer(3, 7, 1), SemVer(3, 7, 1));
    EXPECT_NE(SemVer(3, 7, 1), SemVer(3, 7, 2));
}

TEST(ExecutableVersionTest, TextFormReservedBuildsAndClear)
{
    std::ostringstream stream;
    stream << SemVer(3, 7, 8299) << ' ' << SemVer(255, 0, 4000000000u);
    EXPECT_EQ(stream.str(), "3.7.8299 255.0.4000000000");

    EXPECT_TRUE(SemVer(3, 7, 65000).IsReservedBuild());
    EXPECT_TRUE(SemVer(3, 7, 65535).IsReservedBuild());
    EXPECT_FALSE(SemVer(3, 7, 65534).IsReservedBuild());

    SemVer version(3, 7, 8299);
    version.Clear();
    EXPECT_EQ(version, ExecutableVersion::unknown);

    EXPECT_EQ(ExecutableVersion::current.version, SemVer(3, 7, 8299));
    EXPECT_EQ(ExecutableVersion::current.versionText, "3.7, Build 8299");
    EXPECT_EQ(ExecutableVersion::current.productName, "Zeltorane");
}

} // namespace ExecutableVersionTestsLocal
