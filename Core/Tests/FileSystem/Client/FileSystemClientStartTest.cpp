// The filespace's start and stop against the seeded stand-in hub and the web-service stand-in:
// the progress messages and their order, the file size limit, repeated starts, a start that fails
// in the middle and the one after it, and stops of clients that never started.

#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "FileSystem/Client/FileSystemAudit.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Support/FileSystem/ChainWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace FileSystemClientStartTestLocal {

using FileSystemClientTesting::FileSystemClientEndToEndFixture;
using FileSystemClientTesting::HubRoad;
using Access = FileSystemClientTestAccess;
using Stage = FileSystemClientBase::Stage;
using FileSystemActorFactory = decltype(FileSystemClientParams::fileSystemActorFactory);

// The progress of the data part of a start, each at stage Starting.
const std::vector<std::string> DataStartStatus = {
    "0 Starting the data services...",
    "0 Performing a data cache integrity check (do not shut down Zelto during this step)...",
    "0 Starting the metadata synchronization...",
};

// The stop of a filespace that ran, each at stage Stopping, before the teardown's.
const std::vector<std::string> RunningStopStatus = {
    "1 Stopping the data services...", "1 Closing active file locks...",
    "1 Stopping the heartbeat...",     "1 Stopping the file pinning...",
    "1 Stopping the auditor...",       "1 Stopping the file system...",
    "1 Stopping the file locking",     "1 Stopping the time sync",
    "1 Stopping the block stores...",  "1 Stopping the data cache...",
    "1 Stopping the log store...",     "1 Stopping the object store...",
};

const std::vector<std::string> TeardownStatus = {
    "1 Stopping the metadata services...",
    "1 Stopping the key stores...",
};

// Every actor the data part of a start makes, by name.
const std::vector<std::string> DataPathActors = {
    "UserSessionActor",  "KeyRangeLockingProxy",
    "ObjectStore",       "ObjectScheduler",
    "LogStore",          "DataCache",
    "CryptoStore",       "Compressor",
    "OSXHost",           "TimeSyncProxy",
    "TimeSyncActor",     "FileStore",
    "FileLockingClient", "FileSystem",
    "Auditor",           "Preloader",
};

// A client whose start can be made to fail once at the data cache, and that counts its key
// rotation runs.
class StartClient : public FileSystemClient
{
public:
    using FileSystemClient::FileSystemClient;

    void RemoteRekey() override { ++rekeys; }

    std::atomic<int> rekeys{0};
    bool failCacheOnce = false;

protected:
    ActorRef MakeCacheAdapter() override
    {
        if (std::exchange(failCacheOnce, false))
        {
            THROW_EXCEPTION(InvalidArgumentException("The data cache refused to open."));
        }
        return FileSystemClient::MakeCacheAdapter();
    }
};

class FileSystemClientStartTest : public FileSystemClientEndToEndFixture
{
protected:
    // The seeded filespace with the block size most filespaces have.
    FileSystemClientStartTest()
    {
        HubTest::SeedFilespaceParams seedParams;
        seedParams.fixtureFile = service.FixtureFile();
        seedParams.blockSizeKiB = 256;
        seed = HubTest::SeedFilespace(seedParams);
        const ScopedFilespaceVersion seedVersion(seed->version);
        const ScopedKeyStackVersion seedKeyStack(MakeKeyStackVersion(seed->version));
        StartHub(HubTest::PrepareSeededHub(*seed, scratch.Path() / "hub", tokenKey));
    }

    ~FileSystemClientStartTest() override
    {
        // The capture must outlive the client's own stop.
        client.reset();
    }

    // A client of the real actors, its progress written as "<stage> <text>"; `fileSystem`, when
    // given, makes its "FileSystem" actor.
    StartClient& MakeClient(FileSystemActorFactory fileSystem = {})
    {
        return static_cast<StartClient&>(Client([&](FileSystemClientParams params) {
            params.statusCallback = [this](Stage stage, const std::string& text) {
                const std::lock_guard lock(mutex);
                statusMessages.push_back(std::to_string(static_cast<int>(stage)) + " " + text);
            };
            params.timeSyncProxyFactory = MakeTimeSyncProxy;
            params.monotonicClockFactory = CreateMonotonicClock;
            params.auditorParamsCustomizer = [](AuditorParams&) {};
            params.auditorPipelineParamsCustomizer = [](AuditorPipelineBuilderParams& pipeline) {
                pipeline.useInMemStore = true;
            };
            if (fileSystem)
            {
                params.fileSystemActorFactory = std::move(fileSystem);
            }
            return std::make_unique<StartClient>(std::move(params));
        }));
    }

    // The file-system actor requires a member of the filespace's shares.
    void MakeMember() const
    {
        service.Switch(R"({"isAdmin": true, "groups": ["team", "admins"]})");
    }

    std::vector<std::string> DataPathLeft()
    {
        std::vector<std::string> left;
        for (const std::string& name : DataPathActors)
        {
            if (system.GetActor(name))
            {
                left.push_back(name);
            }
        }
        return left;
    }

    // The messages from the first of `first` on.
    std::vector<std::string> StatusFrom(const std::string& first)
    {
        std::vector<std::string> all = TakeStatus();
        const auto begin = std::find(all.begin(), all.end(), first);
        return {begin, all.end()};
    }

    // How many "FilespaceConnected" events reached the web service.
    int ConnectedEvents() const
    {
        int count = 0;
        const Poco::JSON::Array::Ptr sink = service.Sink();
        for (unsigned index = 0; index < sink->size(); ++index)
        {
            const Poco::JSON::Array::Ptr events = sink->getObject(index)->getArray("events");
            for (unsigned event = 0; event < events->size(); ++event)
            {
                count += events->getObject(event)->getValue<std::string>("eventName") ==
                         "FilespaceConnected";
            }
        }
        return count;
    }

    // Writes a file through the facade and reads it back.
    static std::string WriteAndReadBack(FileSystem& fs, const std::string& path)
    {
        ChainWalk::Model model;
        ChainWalk::WriteInPieces(fs, path, model, ChainWalk::RandomBytes(70000, 7), 0, 4096);
        return ChainWalk::ReadAll(fs, path) == model.at(path) ? "same" : "differs";
    }

    LogCapture capture{"FileSystemClient", LogLevel::Debug};
};

TEST_P(FileSystemClientStartTest, StartsServesAndStopsInOrder)
{
    MakeMember();
    StartClient& fsClient = MakeClient();
    fsClient.Start(WebServiceCredentials(), StartOptions());

    std::vector<std::string> expected = {"0 Starting the metadata services..."};
    expected.insert(expected.end(), DataStartStatus.begin(), DataStartStatus.end());
    EXPECT_EQ(StatusFrom("0 Starting the metadata services..."), expected);
    EXPECT_EQ(Access::Properties(fsClient).blockSize, 262144u);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Running with FileSizeLimit=512TiB"), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Info, "filespace started."), 1u);
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(Poco::Path::forDirectory(folder.string())));
    EXPECT_EQ(DataPathLeft(), DataPathActors);
    EXPECT_EQ(fsClient.rekeys, 1);
    EXPECT_TRUE(Eventually([this] { return ConnectedEvents() == 1; }));
    ASSERT_NE(fsClient.GetFileSystem(), nullptr);
    EXPECT_EQ(WriteAndReadBack(*fsClient.GetFileSystem(), "/started.bin"), "same");
    // The external-file and audit operations are served by the same facade.
    EXPECT_EQ(dynamic_cast<FileSystem*>(fsClient.GetExternalFiles()), fsClient.GetFileSystem());
    EXPECT_EQ(dynamic_cast<FileSystem*>(fsClient.GetFileSystemAudit()), fsClient.GetFileSystem());

    fsClient.Stop();
    expected = RunningStopStatus;
    expected.insert(expected.end(), TeardownStatus.begin(), TeardownStatus.end());
    EXPECT_EQ(TakeStatus(), expected);
    EXPECT_EQ(fsClient.GetFileSystem(), nullptr);
    EXPECT_EQ(fsClient.GetExternalFiles(), nullptr);
    EXPECT_EQ(fsClient.GetFileSystemAudit(), nullptr);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Stopping filespace."), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Filespace stopped."), 1u);
    EXPECT_EQ(Access::Options(fsClient).snapshotId, StartOptions::NoSnapshot);
    EXPECT_EQ(DataPathLeft(), std::vector<std::string>{});
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

TEST_P(FileSystemClientStartTest, RepeatedStartsReportAgainButStartNothingTwice)
{
    MakeMember();
    StartClient& fsClient = MakeClient();
    fsClient.Start(WebServiceCredentials(), StartOptions());
    const ActorRef fileSystem = system.GetActor("FileSystem");
    TakeStatus();

    fsClient.StartFileSystem(WebServiceCredentials());
    fsClient.Start(WebServiceCredentials(), StartOptions());

    EXPECT_EQ(TakeStatus(), std::vector<std::string>{});
    EXPECT_EQ(capture.Count(LogLevel::Info, "Starting filespace..."), 1u);
    EXPECT_EQ(system.GetActor("FileSystem"), fileSystem);
    // Only the key rotation and the connection report run again.
    EXPECT_EQ(fsClient.rekeys, 2);
    EXPECT_TRUE(Eventually([this] { return ConnectedEvents() == 2; }));
    EXPECT_EQ(WriteAndReadBack(*fsClient.GetFileSystem(), "/again.bin"), "same");
}

TEST_P(FileSystemClientStartTest, AFailedStartStopsWhatItMadeAndTheNextStartServes)
{
    MakeMember();
    StartClient& fsClient = MakeClient();
    fsClient.failCacheOnce = true;

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { fsClient.Start(WebServiceCredentials(), StartOptions()); }),
              "The data cache refused to open.");
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "The data cache refused to open."));
    std::vector<std::string> expected = DataStartStatus;
    expected.resize(1);
    expected.insert(expected.end(), RunningStopStatus.begin(), RunningStopStatus.end());
    // Nothing of the file locking existed yet to close.
    std::erase(expected, "1 Closing active file locks...");
    expected.insert(expected.end(), TeardownStatus.begin(), TeardownStatus.end());
    EXPECT_EQ(StatusFrom(DataStartStatus.front()), expected);
    EXPECT_EQ(DataPathLeft(), std::vector<std::string>{});
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
    EXPECT_EQ(fsClient.rekeys, 0);
    EXPECT_EQ(fsClient.GetFileSystem(), nullptr);

    fsClient.Start(WebServiceCredentials(), StartOptions());
    EXPECT_EQ(DataPathLeft(), DataPathActors);
    ASSERT_NE(fsClient.GetFileSystem(), nullptr);
    EXPECT_EQ(WriteAndReadBack(*fsClient.GetFileSystem(), "/retried.bin"), "same");
    fsClient.Stop();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

// The data part alone leaves the metadata environment ready, its configuration manager serving
// the settings, until the teardown stops it.
TEST_P(FileSystemClientStartTest, AFailedDataStartKeepsTheConfigurationManagerForTheTeardown)
{
    MakeMember();
    StartClient& fsClient = MakeClient();
    fsClient.SetupMetadataEnv(WebServiceCredentials(), FilespaceVersion::Unknown, {});
    fsClient.failCacheOnce = true;
    EXPECT_THROW(fsClient.StartFileSystem(WebServiceCredentials()), InvalidArgumentException);

    EXPECT_TRUE(FileSystemClientProbe::MetadataReady(fsClient));
    EXPECT_EQ(DataPathLeft(), std::vector<std::string>{});
    EXPECT_TRUE(fsClient.IsFilespaceInitialized());
    EXPECT_NO_THROW(fsClient.CreateServerCryptoConfig());
    fsClient.TearDownMetadataEnv();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

TEST_P(FileSystemClientStartTest, ANeverStartedClientStopsThroughEveryStep)
{
    StartClient& fsClient = MakeClient();
    fsClient.Stop();

    std::vector<std::string> expected = RunningStopStatus;
    // No hub session and no file locking were there to stop.
    std::erase(expected, "1 Closing active file locks...");
    std::erase(expected, "1 Stopping the heartbeat...");
    expected.insert(expected.end(), TeardownStatus.begin(), TeardownStatus.end());
    EXPECT_EQ(TakeStatus(), expected);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Stopping filespace."), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Filespace stopped."), 1u);
}

TEST_P(FileSystemClientStartTest, StartWithoutMetadataEnvironmentIsRefused)
{
    StartClient& fsClient = MakeClient();
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { fsClient.StartFileSystem(WebServiceCredentials()); }),
              "The file metadata service is not started.");
    EXPECT_EQ(TakeStatus(), std::vector<std::string>{});
}

// A snapshot mount starts the data path as a live one does, with the snapshot-mode file system on
// top; a snapshot the hub does not list fails the start before any of it exists.
TEST_P(FileSystemClientStartTest, SnapshotMountsStartTheSnapshotFileSystemOfAListedSnapshotOnly)
{
    MakeMember();
    StartClient& fsClient = MakeClient();
    StartOptions missing;
    missing.mountKind = 1;
    missing.snapshotId = 3;
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { fsClient.Start(WebServiceCredentials(), missing); }),
              "Snapshot with ID 3 does not exist");
    EXPECT_EQ(DataPathLeft(), std::vector<std::string>{});
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});

    // No snapshot yet: the all-snapshots root is empty, and nothing can be made in it.
    StartOptions all;
    all.mountKind = 2;
    fsClient.Start(WebServiceCredentials(), all);
    EXPECT_EQ(DataPathLeft(), DataPathActors);
    ASSERT_NE(fsClient.GetFileSystem(), nullptr);
    EXPECT_TRUE(fsClient.GetFileSystem()->ReadDir("/").empty());
    EXPECT_EQ(ThrownMessage<CannotCreateEntryException>(
                  [&] { fsClient.GetFileSystem()->CreateDir("/new"); }),
              "Cannot create an item in snapshot mode.");
    fsClient.Stop();
    EXPECT_EQ(DataPathLeft(), std::vector<std::string>{});
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

// The preloader reaches the file system only for the live filespace; the file-system actor is a
// recording stand-in.
TEST_P(FileSystemClientStartTest, OnlyALiveMountHandsThePreloaderToTheFileSystem)
{
    MakeMember();
    FakeFileSystemActor* fake = nullptr;
    StartClient& fsClient = MakeClient([&fake](const FileSystemContext&, const FileStoreBuilder&,
                                               const FileSystemParams&, const ShareAccessList&) {
        auto actor = std::make_unique<FakeFileSystemActor>();
        fake = actor.get();
        return std::unique_ptr<Actor>(std::move(actor));
    });
    for (const std::uint8_t kind : {0, 1, 2})
    {
        fsClient.SetupMetadataEnv(WebServiceCredentials(), FilespaceVersion::Unknown, {});
        Access::Options(fsClient).mountKind = kind;
        fsClient.StartFileSystem(WebServiceCredentials());
        ASSERT_NE(fake, nullptr);
        std::vector<std::string> handedOver;
        for (const FakeFileSystemActor::Call& call : fake->Calls())
        {
            if (call.op == "InitPinningManager" || call.op == "InitPreHydrationManager")
            {
                handedOver.push_back(call.op);
            }
        }
        const std::vector<std::string> expected =
            kind == 0 ? std::vector<std::string>{"InitPinningManager", "InitPreHydrationManager"}
                      : std::vector<std::string>{};
        EXPECT_EQ(handedOver, expected) << int(kind);
        fsClient.Stop();
        fake = nullptr;
        EXPECT_EQ(LeftRunning(), std::vector<std::string>{}) << int(kind);
        EXPECT_EQ(DataPathLeft(), std::vector<std::string>{}) << int(kind);
    }
}

// Against a hub whose filespace was never initialised: no object store is configured.
class FileSystemClientUninitializedStartTest : public FileSystemClientEndToEndFixture
{
protected:
    FileSystemClientUninitializedStartTest() { StartEmptyHub(FilespaceVersion::V10); }
};

TEST_P(FileSystemClientUninitializedStartTest, FailsBeforeAnyActorOfTheDataPath)
{
    FileSystemClient& fsClient = Client();
    fsClient.SetupMetadataEnv(WebServiceCredentials(), FilespaceVersion::V10, "encrypted");
    TakeStatus();
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { fsClient.StartFileSystem(WebServiceCredentials()); }),
              "The filespace is not initialized!");
    for (const char* name : {"UserSessionActor", "KeyRangeLockingProxy", "ObjectStore",
                             "ObjectScheduler", "LogStore", "DataCache", "FileSystem"})
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
    const std::vector<std::string> status = TakeStatus();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "Starting the data services...");
    EXPECT_EQ(status.back(), "Stopping the object store...");
    fsClient.TearDownMetadataEnv();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DirectRoad, FileSystemClientStartTest, testing::Values(HubRoad::Direct),
                         FileSystemClientTesting::RoadName);
INSTANTIATE_TEST_SUITE_P(DirectRoad, FileSystemClientUninitializedStartTest,
                         testing::Values(HubRoad::Direct), FileSystemClientTesting::RoadName);

} // namespace FileSystemClientStartTestLocal
