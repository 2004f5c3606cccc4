// The daemon's status read from another thread while a hub-connected filespace links and
// unlinks: the reader sees the start's and the stop's reports as they happen and the memory under
// it stays sound. Meant for the thread and address sanitizers as much as for the plain build.

#include "Common/BasicTypes/Exceptions.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace DaemonHubLinkStatusTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkWorld;

// Reads the daemon's status in a loop on its own thread until told to end, and notes the link
// states and messages it saw; the size queries run on a second thread, since they wait for the
// daemon's mutex, which a link holds throughout.
class StatusReader
{
public:
    explicit StatusReader(Daemon& daemon)
        : daemon(daemon)
        , thread([this] { Run(); })
        , sizeThread([this] { RunSizes(); })
    {}

    ~StatusReader() { End(); }

    void End()
    {
        done = true;
        for (std::thread* reader : {&thread, &sizeThread})
        {
            if (reader->joinable())
            {
                reader->join();
            }
        }
    }

    std::set<std::string> Seen()
    {
        const std::lock_guard lock(mutex);
        return seen;
    }

    // What a status read threw.
    std::set<std::string> Failures()
    {
        const std::lock_guard lock(mutex);
        return failures;
    }

private:
    void Run()
    {
        while (!done)
        {
            const LinkStatus link = daemon.GetLinkStatus();
            Note(LinkStateName(link.state) + ":" + link.message);
            try
            {
                daemon.GetStatus();
            }
            catch (const std::exception& error)
            {
                const std::lock_guard lock(mutex);
                failures.insert(error.what());
            }
        }
    }

    void RunSizes()
    {
        while (!done)
        {
            try
            {
                daemon.GetFsSize();
                daemon.GetFsLimits();
            }
            catch (const std::exception&)
            {
                // The "FileSystem" actor may stop under the query; only the memory must stay
                // sound.
            }
        }
    }

    void Note(const std::string& text)
    {
        const std::lock_guard lock(mutex);
        seen.insert(text);
    }

    Daemon& daemon;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::set<std::string> seen;
    std::set<std::string> failures;
    std::thread thread;
    std::thread sizeThread;
};

TEST(DaemonHubLinkStatusTest, StatusReadDuringLinkAndUnlinkFollowsTheReports)
{
    HubLinkWorld world("ram");
    world.GrantShares();
    StatusReader reader(*world.daemon);
    world.Link();
    EXPECT_EQ(world.daemon->GetLinkStatus().state, LinkState::Linked);
    world.Unlink();
    reader.End();

    const std::set<std::string> seen = reader.Seen();
    // The link's stage reports reach the status while the link runs, the unlink's while it
    // runs; a reader blocked behind the link would see neither.
    EXPECT_THAT(seen, testing::Contains("Linking:Starting the data services..."));
    // The unlink's first stages pass in a moment, and a status read of the linked filespace that
    // was under way when the unlink began delays its start: any of its stop stages will do.
    EXPECT_THAT(seen, testing::Contains(testing::StartsWith("Unlinking:Stopping the ")));
    EXPECT_THAT(reader.Failures(), testing::IsEmpty());
    EXPECT_EQ(world.daemon->GetLinkStatus().state, LinkState::Unlinked);
    EXPECT_EQ(world.LeftAtDeletion(), std::vector<std::string>{});
}

} // namespace
} // namespace DaemonHubLinkStatusTestsLocal
