// What a linked filespace writes to its local metadata reaches the hub's store: on a running link
// within a few of the synchronisation's one-second passes, and, for what was written just before
// an unlink (a new file, the "LogOut" record the stop itself writes), by the unlink's last pass,
// for a node that never links again. Anything less is metadata every other client of the
// filespace never sees.

#include "Common/BasicTypes/Version.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace DaemonHubLinkSyncTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkWorld;
using DaemonHubLinkTesting::WaitFor;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class DaemonHubLinkSyncTest : public testing::Test
{
protected:
    // The number of the hub's records whose key holds `keyPart`.
    std::size_t HubRecords(const std::string& keyPart) const
    {
        const std::string dump = world.HubDump();
        const std::string key = "\"key\":\"" + keyPart;
        std::size_t count = 0;
        for (auto at = dump.find(key); at != std::string::npos; at = dump.find(key, at + 1))
        {
            ++count;
        }
        return count;
    }

    // The entries of the root folder in the hub's store (their names are hashed).
    std::size_t HubRootEntries() const { return HubRecords("(2, 1:1, 30, "); }

    // A fresh node draws its index during the link; a record stamped with the unassigned index
    // was written by a store that did not have it yet.
    static std::string UnassignedStamp()
    {
        return "mTime=" + std::to_string(static_cast<std::uint32_t>(NodeId::MaxValue())) + ":";
    }

    // Waits until the start's progress report says the metadata is in step with the hub.
    void AwaitInStep()
    {
        FileSystemClientBase& client = world.FilespaceClient();
        ASSERT_TRUE(WaitFor([&] { return client.GetSyncPercentage() == 100; }))
            << client.GetSyncPercentage();
    }

    void WriteFile(const std::string& path, std::uint32_t seed)
    {
        ChainWalk::WriteInPieces(world.Facade(), path, model, ChainWalk::RandomBytes(5000, seed), 0,
                                 4096);
    }

    HubLinkWorld world{"ram"};
    ChainWalk::Model model;
};

TEST_F(DaemonHubLinkSyncTest, AFileCreatedOnTheFirstLinkOfANodeReachesTheHubUnderTheNodesIndex)
{
    world.GrantShares();
    world.Link();
    AwaitInStep();
    const std::size_t before = HubRootEntries();
    WriteFile("/made-while-linked", 69);
    EXPECT_TRUE(WaitFor([&] { return HubRootEntries() == before + 1; })) << world.HubDump();
    EXPECT_THAT(world.HubDump(), Not(HasSubstr(UnassignedStamp())));
    world.Unlink();
}

TEST_F(DaemonHubLinkSyncTest, WhatWasWrittenJustBeforeAnUnlinkReachesTheHubAtTheUnlink)
{
    world.GrantShares();
    world.Link();
    AwaitInStep();
    const std::size_t before = HubRootEntries();
    // Written at once after the link, so that the unlink comes before most passes could push it.
    WriteFile("/made-before-unlink", 96);
    world.Unlink();
    // The stop writes the record to the local metadata after it has logged the user out, and
    // pushes it with one last pass before the synchronisation stops.
    ASSERT_TRUE(world.capture->Contains(LogLevel::Debug, "(13, 1, \"LogOut\")"));
    EXPECT_EQ(HubRootEntries(), before + 1) << world.HubDump();
    EXPECT_EQ(HubRecords("(13, 1, \\\"LogOut\\\")"), 1u) << world.HubDump();

    // The next link finds nothing left to push twice.
    world.Link();
    EXPECT_TRUE(WaitFor([&] {
        return HubRootEntries() == before + 1 && HubRecords("(13, 1, \\\"LogOut\\\")") == 1;
    })) << world.HubDump();
    EXPECT_THAT(world.HubDump(), Not(HasSubstr(UnassignedStamp())));
    EXPECT_THAT(ChainWalk::Mismatches(world.Facade(), model), IsEmpty());
    world.Unlink();
}

} // namespace
} // namespace DaemonHubLinkSyncTestsLocal
