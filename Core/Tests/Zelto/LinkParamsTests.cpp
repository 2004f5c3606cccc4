#include "Zelto/Client/LinkParams.h"
#include "Zelto/Client/SystemContext.h"

#include <gtest/gtest.h>

TEST(LinkParamsTest, SelectsTheLiveFilespaceUntilToldOtherwiseAndTravelsAsOneMode)
{
    LinkToFileSystemParams link;
    EXPECT_EQ(link.mode, FileSystemMode::Live);
    EXPECT_EQ(link.snapshotId, -1);
    EXPECT_EQ(link.cacheLocationStrategy, CacheLocationStrategy::None);

    link.readOnly = true;
    link.mode = FileSystemMode::SingleSnapshot;
    link.snapshotId = 12;
    const FileSystemModeParam mode = link;
    EXPECT_TRUE(mode.readOnly);
    EXPECT_FALSE(mode.suspended);
    EXPECT_EQ(mode.mode, FileSystemMode::SingleSnapshot);
    EXPECT_EQ(mode.snapshotId, 12);

    ClientStartParams start{nullptr, &mode, nullptr, {"hub:1"}};
    EXPECT_EQ(start.mount, nullptr);
    EXPECT_EQ(start.mode->snapshotId, 12);
}
