/*
 * Checks how a daemon handles mount, unmount and synchronisation requests, using a fake mount that
 * touches nothing on the host. The fixture's factory gives the daemon a RecordingMount that writes
 * into the fixture's record, and the tests compare that record with the daemon's configuration
 * keys, status text and exception messages. The factory and setting definitions are put into the
 * world before a test makes its daemon, and tests that need a filespace go through StartLinked.
 * The last test covers process termination instead, and needs neither a link nor a mount.
 */
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "Zelto/DaemonTestWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace DaemonMountTestsLocal {

// A mount that only records what it was asked; Mount fails while `failMount` is set.
struct MountRecord
{
    bool mounted = false;
    bool failMount = false;
    // Counts attempts, including those that throw.
    int mounts = 0;
    int unmounts = 0;
    // Filled when the mount object is built, not when Mount runs, and not cleared by Unmount.
    std::string mountPoint;
};

class RecordingMount : public FilespaceMountBase
{
public:
    RecordingMount(MountRecord& record, std::string mountPoint)
        : record(record)
    {
        record.mountPoint = std::move(mountPoint);
    }

    void Mount() override
    {
        // Counted before the failure check, so a refused attempt still shows up in the record.
        ++record.mounts;
        if (record.failMount)
        {
            throw std::runtime_error("the host refused the mount");
        }
        record.mounted = true;
    }
    void Unmount() override
    {
        ++record.unmounts;
        record.mounted = false;
    }
    bool IsMounted() override { return record.mounted; }
    std::string GetMountPoint() override { return record.mountPoint; }
    std::string GetMountPointAlias() override { return "alias"; }

private:
    // A reference, because the daemon receives the mount object itself; the tests read the results
    // from the fixture's record and need no access to the object.
    MountRecord& record;
};

class DaemonMountTest : public ::testing::Test
{
protected:
    DaemonMountTest()
    {
        builder.RegisterDefinitionsForVersion(FilespaceVersion::V10);
        world.settingsBuilder = &builder;
        // Lets the tests set keys without a configuration transaction.
        world.keys->setBool("ephemeral", true);
        world.keys->setString("application.executablePath", "/usr/bin/zelto");
        world.keys->setString("application.executableDir", "/usr/bin/");
        world.mountFactory = [this](const MountParams* params, ActorSystem*,
                                    FileSystemClientBase*) {
            return std::make_unique<RecordingMount>(record, params->mountPoint);
        };
    }

    // Linking alone mounts nothing: tests call MountFS themselves and expect a count of one
    // afterwards.
    TestDaemon& StartLinked()
    {
        TestDaemon& daemon = world.Make();
        daemon.Start();
        daemon.ActivateMemFilespace("alpha");
        return daemon;
    }

    // Declared before the world, which keeps a pointer to it, so it is destroyed after the world.
    Config::ClientSettingsBuilder builder;
    DaemonTestWorld world{"zt-daemon-mount"};
    MountRecord record;
};

} // namespace DaemonMountTestsLocal

using namespace DaemonMountTestsLocal;

TEST_F(DaemonMountTest, DriveLabelIsMeasuredInBytes)
{
    TestDaemon& daemon = world.Make();
    const std::string threeBytes = "\xE2\x82\xAC"; // one character, three bytes
    std::string elevenCharacters;
    for (int i = 0; i < 11; ++i)
    {
        elevenCharacters += threeBytes;
    }
    // The limit is 32 bytes. The last row has 11 characters of 3 bytes each, 33 bytes in all, so
    // it is refused although a count of characters would let it pass.
    const struct
    {
        std::optional<std::string> label;
        bool accepted;
    } rows[] = {
        {std::nullopt, true},          {std::string(), true},     {std::string(32, 'a'), true},
        {std::string(33, 'a'), false}, {elevenCharacters, false},
    };
    for (const auto& row : rows)
    {
        // 999 marks the row without a label, which would otherwise look like the empty label with
        // size 0.
        SCOPED_TRACE(row.label ? row.label->size() : 999);
        if (row.accepted)
        {
            EXPECT_NO_THROW(daemon.ValidateMountPointDriveLabel(row.label));
        }
        else
        {
            EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                          [&] { daemon.ValidateMountPointDriveLabel(row.label); }),
                      "Invalid mount point drive label.");
        }
    }
    // An absent label is never checked, not even without setting definitions.
    world.settingsBuilder = nullptr;
    EXPECT_NO_THROW(world.Make().ValidateMountPointDriveLabel(std::nullopt));
}

TEST_F(DaemonMountTest, RequestsWithoutALinkAreRefusedAndChangeNothing)
{
    TestDaemon& daemon = world.Make();
    daemon.Start();
    MountParamsBase params;
    // Set so that a flag written before the link check would be visible in the configuration at
    // the end.
    params.fuseAllowOther = true;
    const std::string notLinked = "You need to link to a filespace first.";
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { daemon.MountFS(params); }), notLinked);
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { daemon.UnmountFS(); }), notLinked);
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { daemon.ReconfigureObjectStore({}); }),
              notLinked);
    // The synchronisation requests test for a client rather than a link, hence the different
    // message.
    for (const auto& request : std::vector<std::function<void()>>{[&] { daemon.SyncFS(); },
                                                                  [&] { daemon.SuspendFSSync(); },
                                                                  [&] { daemon.ResumeFSSync(); }})
    {
        EXPECT_EQ(ThrownMessage<InvalidStateException>(request), "There is no active client.");
    }
    EXPECT_FALSE(world.configuration->has("fuseAllowOther"));

    // A configured name without a client passes the unmount check and only clears the settings.
    world.configuration->setString("fileSystemName", "alpha");
    world.configuration->setString("mountPoint", "/mnt/old");
    daemon.UnmountFS();
    EXPECT_FALSE(world.configuration->has("mountPoint"));
    EXPECT_EQ(record.unmounts, 0);
    daemon.Stop();
}

TEST_F(DaemonMountTest, MountUnmountAndSynchronise)
{
    TestDaemon& daemon = StartLinked();
    MountParamsBase params;
    params.mountPoint = "/mnt/alpha";
    params.fuseAllowOther = true;
    params.skipAddToFavorites = false;
    // Differs from the requested path, so the checks below can tell them apart: the key goes away
    // and the status shows the requested path.
    world.configuration->setString("mountPoint", "/mnt/remembered");

    daemon.MountFS(params);
    EXPECT_EQ(record.mounts, 1);
    EXPECT_FALSE(world.configuration->has("mountPoint"));
    EXPECT_TRUE(world.configuration->getBool("fuseAllowOther"));
    EXPECT_FALSE(world.configuration->getBool("skipAddToFavorites"));
    EXPECT_EQ(daemon.GetStatus().mountPoint, "/mnt/alpha");

    // A second mount is refused before anything changes.
    params.fuseAllowOther = false;
    // The flag in the parameters is now false while the stored one is true, so a write made before
    // the refusal would show.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { daemon.MountFS(params); }),
              "Already mounted, unmount first.");
    EXPECT_TRUE(world.configuration->getBool("fuseAllowOther"));
    EXPECT_EQ(record.mounts, 1);

    EXPECT_NO_THROW(daemon.SyncFS());
    EXPECT_NO_THROW(daemon.SuspendFSSync());
    EXPECT_NO_THROW(daemon.ResumeFSSync());

    {
        LogCapture capture("Daemon");
        daemon.UnmountFS();
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Unmount requested."));
    }
    EXPECT_EQ(record.unmounts, 1);
    EXPECT_FALSE(world.configuration->has("fuseAllowOther"));
    // The record still holds "/mnt/alpha" at this point, so the empty text reflects the daemon's
    // unmounted state and not a cleared record.
    EXPECT_EQ(daemon.GetStatus().mountPoint, "");
    daemon.Stop();
}

TEST_F(DaemonMountTest, FailedMountClearsTheMountSettings)
{
    TestDaemon& daemon = StartLinked();
    record.failMount = true;
    // Seeded by hand so that its removal after the failed mount can be seen.
    world.configuration->setString("mountType", "0");
    MountParamsBase params;
    params.mountPoint = "/mnt/alpha";
    params.skipAddToFavorites = true;
    EXPECT_EQ(ThrownMessage<std::runtime_error>([&] { daemon.MountFS(params); }),
              "the host refused the mount");
    for (const char* key : {"mountPoint", "fuseAllowOther", "skipAddToFavorites", "mountType"})
    {
        EXPECT_FALSE(world.configuration->has(key)) << key;
    }

    // A refused label fails after the two flags were written; they stay.
    record.failMount = false;
    params.label = std::string(33, 'x');
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { daemon.MountFS(params); }),
              "Invalid mount point drive label.");
    // The failed mount above removed this key, so the value can only come from the second call.
    EXPECT_TRUE(world.configuration->getBool("skipAddToFavorites"));
    // The one attempt is the mount the host refused; the bad label stops the second call before it
    // reaches Mount.
    EXPECT_EQ(record.mounts, 1);
    daemon.Stop();
}

// The once flag of the termination has no reset: this is the only test that asks for it.
TEST_F(DaemonMountTest, OnlyTheFirstTerminationRequestIsSent)
{
    // Declared before the handler, whose lambda refers to it, so it outlives the handler.
    std::vector<ProcessTerminationRequest> requests;
    ScopedProcessTerminationHandler handler(
        [&requests](const ProcessTerminationRequest& request) { requests.push_back(request); });
    TestDaemon& daemon = world.Make();
    LogCapture capture("Daemon");
    daemon.RequestTermination();
    daemon.RequestTermination();
    // An assertion that ends the test, since the next line reads the first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, ProcessTerminationRequest::Kind::Signal);
    int logged = 0;
    for (const auto& line : capture.GetRecords())
    {
        logged += line.text == "Requesting process termination." ? 1 : 0;
    }
    // Both calls write the log line though one request is sent, so the once flag guards the
    // sending and not the logging.
    EXPECT_EQ(logged, 2);
}
