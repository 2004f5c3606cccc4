#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingFileStore.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace FsMountTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::ProbedFileSystemActor;

class FsMountTest : public ::testing::Test
{
protected:
    // The file store's switches go to the recording controls unless the test keeps the
    // in-memory file store, which serves none of them.
    void Start(bool recordingControls = true)
    {
        // The host and the file store have to be in place before world.Start.
        world.host = host;
        if (recordingControls)
        {
            // The controls write to the world's own log, which is where the tests read the
            // switches back.
            world.fileStore = world.system.CreateActorOf(
                world.system.GetDefaultDispatcher(), "Controls",
                [log = world.log] { return std::make_unique<RecordingFileStoreControls>(log); });
        }
        ASSERT_TRUE(world.Start());
        // Drops what starting recorded, so that the tests can compare the complete list of calls
        // with their own.
        world.log->entries.clear();
    }

    ProbedFileSystemActor& Actor() { return world.ActorOfHost(); }

    // Shared with the world, so a test can still read the calls the host received.
    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    FsActorWorld world;
};

TEST_F(FsMountTest, ARootPointEvenAMissingOneSwitchesNotificationsOnAndReachesTheObservers)
{
    Start();
    std::vector<std::string> heard;
    const RootPointChangedEvent::Handler observer =
        std::make_shared<const std::function<void(const std::string&)>>(
            [&heard](const std::string& rootPoint) { heard.push_back(rootPoint); });
    world.Call(&FileSystemControl::RegisterRootPointObserver, observer);
    // Forgets anything the registration itself may have reported, so the list below holds just the
    // change under test.
    heard.clear();
    // Both flags are raised by hand, since finding them false later proves something only if they
    // were true before.
    Actor().mountPointChanged = true;
    Actor().mountTypeChanged = true;
    ASSERT_FALSE(Actor().notifications->IsEnabled());

    LogCapture capture;
    world.Call(&FileSystemControl::OnRootPointSet, std::string("Projects/Missing"));

    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Root point not found: Projects/Missing"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Enabling filesystem notifications"));
    EXPECT_TRUE(Actor().notifications->IsEnabled());
    EXPECT_FALSE(Actor().mountPointChanged);
    EXPECT_FALSE(Actor().mountTypeChanged);
    EXPECT_EQ(heard, (std::vector<std::string>{"Projects/Missing"}));
    EXPECT_EQ(world.Call(&FileSystemControl::GetMountOptions).rootPoint, "Projects/Missing");
    // Entries are named to the host below the new root point.
    EXPECT_EQ(Actor().GetNotificationRootPoint(), "Projects/Missing");
}

TEST_F(FsMountTest, MountAndUnmountKeepTheirRecordsAndSwitchTheFileStoreInOrder)
{
    Start();
    world.Call(&FileSystemControl::OnRootPointSet, std::string("Shown"));
    MountOptions options;
    options.mountPoint = "/mnt/projects";
    // Differs from the root point set above to show which one wins: the mounted record keeps
    // "Shown" and takes only the mount point from here.
    options.rootPoint = "Other";
    // An error left over from before, so that the mount can be seen to clear it.
    Actor().mountError = MountError{1, "earlier"};
    world.Call(&FileSystemControl::OnMounted, options);

    ASSERT_TRUE(Actor().mountedOptions.has_value());
    EXPECT_EQ(Actor().mountedOptions->mountPoint, "/mnt/projects");
    EXPECT_EQ(Actor().mountedOptions->rootPoint, "Shown");
    EXPECT_EQ(Actor().optionsAtMount, Actor().mountOptions);
    EXPECT_FALSE(Actor().mountError.has_value());

    LogCapture capture;
    // The error is kept because one was passed, even though its number is 0. An unmount with an
    // empty optional leaves none.
    world.Call(&FileSystemControl::OnUnmounted, std::optional<MountError>(MountError{0, "smb"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Disabling filesystem notifications"));
    EXPECT_FALSE(Actor().notifications->IsEnabled());
    EXPECT_FALSE(Actor().mountedOptions.has_value());
    EXPECT_FALSE(Actor().optionsAtMount.has_value());
    ASSERT_TRUE(Actor().mountError.has_value());
    EXPECT_EQ(Actor().mountError->message, "smb");
    // The configured options and their root point survive.
    EXPECT_EQ(world.Call(&FileSystemControl::GetMountOptions).rootPoint, "Shown");

    // The prefetcher is switched before the memory cache in both directions, and setting the root
    // point adds no call.
    EXPECT_EQ(world.log->Calls(),
              (Calls{"FileStore.PrefetcherSetEnabled(1)", "FileStore.SetMemCacheEnabled(1)",
                     "FileStore.PrefetcherSetEnabled(0)", "FileStore.SetMemCacheEnabled(0)"}));
}

TEST_F(FsMountTest, AnUnmountWithoutMountStillSwitchesTheFileStoreOffAndLogsNothing)
{
    Start();
    LogCapture capture;
    // Nothing was mounted and notifications were never on, so there is no message about disabling
    // them. Both switches are still sent to the file store.
    world.Call(&FileSystemControl::OnUnmounted, std::optional<MountError>());
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Disabling filesystem notifications"));
    EXPECT_FALSE(Actor().mountError.has_value());
    EXPECT_EQ(world.log->Calls(),
              (Calls{"FileStore.PrefetcherSetEnabled(0)", "FileStore.SetMemCacheEnabled(0)"}));
}

// The in-memory file store has nothing to prefetch or cache: it takes both switches, so a mount
// and an unmount over it complete.
TEST_F(FsMountTest, TheInMemoryFileStoreTakesTheSwitches)
{
    Start(false);
    MountOptions options;
    options.mountPoint = "/mnt/memory";
    // There is no list of calls to compare in this test: what counts is that the requests return
    // and the mounted record comes and goes.
    world.Call(&FileSystemControl::OnMounted, options);
    ASSERT_TRUE(Actor().mountedOptions.has_value());
    EXPECT_EQ(Actor().mountedOptions->mountPoint, "/mnt/memory");
    world.Call(&FileSystemControl::OnUnmounted, std::optional<MountError>());
    EXPECT_FALSE(Actor().mountedOptions.has_value());
}

TEST_F(FsMountTest, TheCacheStateReachesTheHost)
{
    Start();
    world.Call(&FileSystemControl::SetCacheRunning, true);
    world.Call(&FileSystemControl::SetCacheRunning, false);
    // Each change is passed on once and in order, with true recorded as 1 and false as 0.
    EXPECT_EQ(host->calls, (Calls{"CacheStateChanged 1", "CacheStateChanged 0"}));
}

} // namespace FsMountTestLocal
