/*
 * Checks how SubdirHostOS moves the paths of change notifications beneath a subdirectory and hands
 * calls on to the host it wraps. Both tests drive the wrapper and compare the lines its
 * RecordingHostOS collected, so the text, number and order of the forwarded calls are checked
 * together.
 */
#include "FileSystem/Client/SnapshotsFileSystemActor/SubdirHostOS.h"

#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace SubdirHostOSTestLocal {

using SnapshotsTest::RecordingHostOS;

struct RewriteCase
{
    std::string subdirectory;
    std::string path;
    std::string expected;
};

class SubdirHostOSRewrite : public ::testing::TestWithParam<RewriteCase>
{};

TEST_P(SubdirHostOSRewrite, JoinsWithExactlyTheSeparatorsGiven)
{
    const RewriteCase& c = GetParam();
    auto inner = std::make_shared<RecordingHostOS>();
    SubdirHostOS host(inner, c.subdirectory);
    // The join is checked directly and again through a notification, so a notification that
    // bypassed it would fail.
    EXPECT_EQ(host.Rewrite(c.path), c.expected);
    host.NotifyMetadataChanged(c.path);
    EXPECT_EQ(inner->lines, std::vector<std::string>{"MetadataChanged " + c.expected});
}

// A slash is added only where neither side brings one: "Snapshot 4/" with "a" and "Snapshot 4"
// with "/a/b" both get none. An empty side adds no slash either.
INSTANTIATE_TEST_SUITE_P(
    Paths, SubdirHostOSRewrite,
    ::testing::Values(RewriteCase{"Snapshot 4", "a", "Snapshot 4/a"},
                      RewriteCase{"Snapshot 4", "/a/b", "Snapshot 4/a/b"},
                      RewriteCase{"Snapshot 4", "a/b", "Snapshot 4/a/b"},
                      RewriteCase{"Snapshot 4", "", "Snapshot 4"},
                      RewriteCase{"Snapshot 4/", "a", "Snapshot 4/a"}, RewriteCase{"", "a", "a"},
                      RewriteCase{"Snapshot 12 before", "x y/z", "Snapshot 12 before/x y/z"}));

TEST(SubdirHostOS, RewritesEveryChangeNotificationAndPassesTheRestUnchanged)
{
    auto inner = std::make_shared<RecordingHostOS>();
    SubdirHostOS host(inner, "Snapshot 4");
    const FileId id(3, 9);

    host.OnMounted("/mnt/fs");
    host.OnHostEventA();
    host.OnUnmounted();
    host.NotifyFileChanged("a", id);
    host.NotifyFileRemoved("/b", id);
    // The empty path stands for the root, which becomes the subdirectory itself, without a
    // trailing slash.
    host.NotifyMetadataChanged("");
    host.NotifyAttributeChanged("c", id, "user.tag");
    host.NotifyVisiblePathsChanged({"x", "/y"}, {"z"});
    // Empty lists must stay empty and not turn into a list holding the bare subdirectory.
    host.NotifyVisiblePathsChanged({}, {});
    host.NotifySharesChanged(ShareAccessList(3), true);
    host.NotifyCacheStateChanged(true);
    host.NotifyEntryEvicted(id);
    host.OnHostFlagB(false);
    host.NotifyConnectionStateChanged(true);
    host.NotifyAllInvalidated();

    const std::vector<std::string> expected = {
        // A mount point is a host path: never moved beneath the snapshot.
        "OnMounted /mnt/fs",
        "OnHostEventA",
        "OnUnmounted",
        "FileChanged Snapshot 4/a 3:9",
        "FileRemoved Snapshot 4/b 3:9",
        "MetadataChanged Snapshot 4",
        "AttributeChanged Snapshot 4/c 3:9 [user.tag]",
        "VisiblePathsChanged [Snapshot 4/x,Snapshot 4/y] [Snapshot 4/z]",
        "VisiblePathsChanged [] []",
        "SharesChanged 3 1",
        "CacheStateChanged 1",
        "EntryEvicted 3:9",
        "OnHostFlagB 0",
        "ConnectionStateChanged 1",
        "AllInvalidated",
    };
    EXPECT_EQ(inner->lines, expected);
}

} // namespace SubdirHostOSTestLocal
