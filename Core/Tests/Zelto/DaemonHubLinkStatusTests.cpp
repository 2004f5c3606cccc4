// The daemon's status read from another thread while a hub-connected filespace links and
// unlinks: the reader sees the start's and the stop's reports as they happen and the memory under
// it stays sound. Meant for the thread and address sanitizers as much as for the plain build.

#include "Common/BasicTypes/Exceptions.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace DaemonHubLinkStatusTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkWorld;

// Reads the daemon's link status in a loop on its own thread until told to end, and notes the
// link states and messages it saw; the full status and the size queries run on threads of their
// own, since they wait for the daemon's mutex, which a link or an unlink holds throughout.
class StatusReader
{
public:
    explicit StatusReader(Daemon& daemon)
        : daemon(daemon)
        , thread([this] { Run(); })
        , statusThread([this] { RunStatus(); })
        , sizeThread([this] { RunSizes(); })
    {}

    ~StatusReader() { End(); }

    void End()
    {
        done = true;
        for (std::thread* reader : {&thread, &statusThread, &sizeThread})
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

    // Waits until a read has seen `text`; false after a generous deadline.
    bool WaitToSee(const std::string& text)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return seen.contains(text); });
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
            std::this_thread::yield();
        }
    }

    void RunStatus()
    {
        while (!done)
        {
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
        if (seen.insert(text).second)
        {
            changed.notify_all();
        }
    }

    Daemon& daemon;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> seen;
    std::set<std::string> failures;
    std::thread thread;
    std::thread statusThread;
    std::thread sizeThread;
};

TEST(DaemonHubLinkStatusTest, StatusReadDuringLinkAndUnlinkFollowsTheReports)
{
    HubLinkWorld world("ram");
    world.GrantShares();
    StatusReader reader(*world.daemon);
    // A stage may pass before a loaded machine runs the reader once: the link waits at one stage
    // of the start and one of the stop until the reader has seen it.
    bool startSeen = false;
    bool stopSeen = false;
    world.afterStage = [&](FileSystemClientBase::Stage stage, const std::string& message) {
        if (stage == FileSystemClientBase::Stage::Starting && !startSeen &&
            message == "Starting the data services...")
        {
            startSeen = reader.WaitToSee("Linking:" + message);
        }
        else if (stage == FileSystemClientBase::Stage::Stopping && !stopSeen &&
                 message.starts_with("Stopping the "))
        {
            stopSeen = reader.WaitToSee("Unlinking:" + message);
        }
    };
    world.Link();
    EXPECT_EQ(world.daemon->GetLinkStatus().state, LinkState::Linked);
    world.Unlink();
    reader.End();

    const std::set<std::string> seen = reader.Seen();
    // The link's stage reports reach the status while the link runs, the unlink's while it
    // runs; a reader blocked behind the link would see neither.
    EXPECT_TRUE(startSeen);
    EXPECT_THAT(seen, testing::Contains("Linking:Starting the data services..."));
    EXPECT_TRUE(stopSeen);
    EXPECT_THAT(seen, testing::Contains(testing::StartsWith("Unlinking:Stopping the ")));
    EXPECT_THAT(reader.Failures(), testing::IsEmpty());
    EXPECT_EQ(world.daemon->GetLinkStatus().state, LinkState::Unlinked);
    EXPECT_EQ(world.LeftAtDeletion(), std::vector<std::string>{});
}

} // namespace
} // namespace DaemonHubLinkStatusTestsLocal
