/*
 * Checks two small helpers: the order in which entries are sorted by their optional path, and the
 * texts of the mount setting names. The order test runs numbered entries through the sort and
 * compares the numbers that come out, then asks the comparison directly about its edge cases.
 */
#include "FileSystem/Client/LockedPathOrder.h"
#include "FileSystem/Client/MountSettingNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SharedHelpersFileSystemTestLocal {

struct AuditEntry
{
    int id;
    std::optional<boost::filesystem::path> path;
};

// Takes the list by value because the sort works in place; the caller's entries keep their order.
std::vector<int> SortedIds(std::vector<AuditEntry> entries)
{
    SortByLockedPath(entries, [](const AuditEntry& entry) { return entry.path; });
    std::vector<int> ids;
    for (const AuditEntry& entry : entries)
    {
        ids.push_back(entry.id);
    }
    return ids;
}

// Entries without a path come first; paths compare element by element, not as whole texts.
TEST(SharedHelpersLockOrderTest, PathlessFirstThenPathsByElement)
{
    // Id 2 has no path and leads; "a/c" then precedes "b" because their first elements already
    // differ.
    EXPECT_EQ(SortedIds({{1, boost::filesystem::path("b")},
                         {2, std::nullopt},
                         {3, boost::filesystem::path("a") / "c"}}),
              (std::vector<int>{2, 3, 1}));
    // As whole texts "a-b" < "a/b"; by element "a" < "a-b".
    EXPECT_EQ(SortedIds({{1, boost::filesystem::path("a-b")},
                         {2, boost::filesystem::path("a/b")},
                         {3, boost::filesystem::path("/z")},
                         {4, boost::filesystem::path("a")}}),
              (std::vector<int>{3, 4, 2, 1}));

    // The order of two pathless entries is left open, so the count alone is checked.
    const std::vector<AuditEntry> pathless = {{1, std::nullopt}, {2, std::nullopt}};
    const std::vector<int> ids = SortedIds(pathless);
    EXPECT_EQ(ids.size(), 2u);
    // Equal values must not be less than each other, or the comparison would break the strict weak
    // ordering that standard sorting needs.
    EXPECT_FALSE(LockedPathLess(std::nullopt, std::nullopt));
    EXPECT_FALSE(LockedPathLess(boost::filesystem::path("x"), std::nullopt));
    // An empty path is still a path and sorts after a missing one.
    EXPECT_TRUE(LockedPathLess(std::nullopt, boost::filesystem::path()));
}

TEST(SharedHelpersSettingNamesTest, MountSettingNamesArePinned)
{
    // The right-hand texts are literals, so a changed constant fails here even though the code
    // still compiles.
    const std::vector<std::pair<std::string, std::string>> names = {
        {MountSettingNames::MountPoint, "MountPoint"},
        {MountSettingNames::MountPointLinux, "MountPointLinux"},
        {MountSettingNames::MountPointWindows, "MountPointWindows"},
        {MountSettingNames::MountPointOSX, "MountPointOSX"},
        {MountSettingNames::MountPointiOS, "MountPointiOS"},
        {MountSettingNames::MountPointAndroid, "MountPointAndroid"},
        {MountSettingNames::MountPointWindowsLabel, "MountPointWindowsLabel"},
        {MountSettingNames::FuseAllowOther, "FuseAllowOther"},
        {MountSettingNames::FuseAllowOtherLinux, "FuseAllowOtherLinux"},
    };
    for (const auto& [name, text] : names)
    {
        EXPECT_EQ(name, text);
    }
}

} // namespace SharedHelpersFileSystemTestLocal
