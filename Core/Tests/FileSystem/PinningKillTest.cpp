// A node killed with SIGKILL while it pins another node's tree: the node runs in a forked child
// whose object store holds every fetch, so the kill always meets the pin under way; the node is
// started again over the metadata store, local settings, data cache and objects the child left on
// disk, while the hub, a process of its own, went on.

#include "Common/KilledChild.h"
#include "PinningEndToEndFixture.h"
#include "Support/FileSystem/DataCacheRoom.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PinningKillTestLocal {
namespace {

using namespace PinningEndToEnd;

// What the pinning child saw when it stopped to be killed, or why it gave up.
struct Report
{
    enum class Kind : std::int32_t
    {
        Holding = 1, // the pin is under way: fetches wait at the store
        Failed,      // the child's setup threw
        TimedOut,    // the pin never reached the state to kill it in
        NoCacheRoom, // the data cache never had the pages to pin the tree
    };

    Kind kind = Kind::Failed;
    std::uint64_t heldFetches = 0;
    std::uint64_t pinnedOfRead = 0;
    // What the data cache could pin, and the MiB free on its volume, when the child reported.
    std::uint64_t pinnablePages = 0;
    std::uint64_t freeMiB = 0;
};

class PinningKillTest : public PinningEndToEndFixture
{
protected:
    PinningKillTest() { nodes.KeepOnDisk(); }

    static void Send(int fd, const Report& report)
    {
        if (::write(fd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
        {
            ::_exit(2);
        }
    }

    static std::uint64_t TreeBlocks()
    {
        std::uint64_t blocks = 0;
        for (const std::uint64_t fileBlocks : AllBlocks())
        {
            blocks += fileBlocks;
        }
        return blocks;
    }

    // Node a reads `readFirst` (its blocks come into the data cache), holds every fetch from the
    // objects, pins the tree and waits until a fetch waits at the store and the blocks it read
    // are pinned: Holding then, TimedOut after 30 s.
    static void PinUntilHolding(ChainHubNodes::Node& a, const std::string& readFirst,
                                Report& report)
    {
        const ActorRef cache = a.client->GetLayer(3);
        const std::string bytes = Read(a.Fs(), readFirst);
        StartPreloader(a);
        a.objects->Control().Hold(StandInOperation::GetObject);
        ExternalQuery<>::AwaitCall(0, a.client->GetActorRefs().fileSystem, &FileSystem::Pin,
                                   FileSystem::path("tree"));
        const FileId readId = a.Fs().GetEntry(readFirst, 0).fileId;
        const std::uint64_t readBlocks = Blocks(bytes.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        report.kind = Report::Kind::TimedOut;
        while (std::chrono::steady_clock::now() < deadline)
        {
            report.heldFetches = a.objects->Control().HeldCalls();
            report.pinnedOfRead = ExternalQuery<>::AwaitCall(
                0, cache, &BlockStore::CacheControl::GetPinnedPages, ExtendedObjectId(readId));
            if (report.heldFetches > 0 && report.pinnedOfRead == readBlocks)
            {
                report.kind = Report::Kind::Holding;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The child: node a pins the tree as PinUntilHolding does, reports and waits for the kill.
    // A cache that cannot pin the whole tree (its page file not grown on a host short of disk)
    // would keep the read blocks unpinned at its quota, never at the store, so the child first
    // waits for that room (the cache retries a refused growth every 10 s).
    [[noreturn]] void RunPinner(int fd, const std::string& readFirst)
    {
        ::alarm(120);
        Report report;
        try
        {
            ChainHubNodes::Node& a = nodes.StartNode(1, "a");
            const ActorRef cache = a.client->GetLayer(3);
            const bool room =
                DataCacheRoom::AwaitPinnablePages(cache, TreeBlocks(), std::chrono::seconds(25));
            report.pinnablePages =
                ExternalQuery<>::AwaitCall(0, cache, &BlockStore::CacheControl::GetCacheInfo)
                    .availablePagesTarget;
            report.freeMiB = DataCacheRoom::FreeBytes(a.cacheDirectory) >> 20;
            if (room)
            {
                PinUntilHolding(a, readFirst, report);
            }
            else
            {
                report.kind = Report::Kind::NoCacheRoom;
            }
        }
        catch (const std::exception& error)
        {
            std::cerr << "the pinning child failed: " << error.what() << std::endl;
            report.kind = Report::Kind::Failed;
        }
        Send(fd, report);
        for (;;)
        {
            ::pause();
        }
    }
};

// Node b writes the tree and stops; node a, in a child, has f0 in its cache when it pins the tree
// and is killed while f1's fetch waits at the store. Started again, a reloads the pin and
// completes it: every block pinned, the tree read back with the objects refused.
TEST_F(PinningKillTest, APinKilledMidwayIsReloadedAndCompletesAfterTheRestart)
{
    ChainHubNodes::Node& b = nodes.StartNode(2, "b");
    WriteTree(b);
    // No thread of this process may run at the fork.
    nodes.Stop(b);

    Report report;
    {
        KilledChild pinner([this](int fd) { RunPinner(fd, "tree/f0"); });
        ASSERT_TRUE(pinner.Read(report)) << "the pinning child ended without a report";
        const int status = pinner.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    ASSERT_NE(report.kind, Report::Kind::NoCacheRoom)
        << "node a's data cache never had the " << TreeBlocks()
        << " pages to pin the tree: " << report.pinnablePages << " pinnable, " << report.freeMiB
        << " MiB free on its volume (its page file grows only while "
        << (DataCacheRoom::KeptFreeBytes >> 30) << " GiB stay free beyond each step)";
    ASSERT_EQ(report.kind, Report::Kind::Holding)
        << report.heldFetches << " fetches held, " << report.pinnedOfRead
        << " blocks of f0 pinned, " << report.pinnablePages << " pages pinnable";

    ChainHubNodes::Node& a = nodes.StartNode(1, "a");
    StartPreloader(a);
    const ActorRef fileSystem = a.client->GetActorRefs().fileSystem;
    EXPECT_TRUE(
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned, FileSystem::path("tree")));
    ASSERT_EQ(AwaitPinned(a), AllBlocks())
        << DataCacheRoom::Describe(a.client->GetLayer(3), a.cacheDirectory);
    ExpectTreeReadsWithoutTheObjects(a);
}

} // namespace
} // namespace PinningKillTestLocal
