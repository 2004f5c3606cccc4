/*
 * Tests the metadata services host at two levels. The first group calls its helper functions and
 * callbacks directly, without a hub or an actor system. The second runs a complete host against a
 * hub in the same process. Several of those tests let one start create a database, change the
 * files in the state folder while no store has them open, and then check how the next start
 * reacts. Failures are judged both by the exception raised and by the marker text that the
 * start-up guard keeps in the state folder.
 */
#include "FileSystem/Client/MetadataServicesHost.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/MetadataServicesHostFixture.h"
#include "FileSystem/Client/MetadataServicesHostKeyStore.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/Common/UnresolvableConflictException.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/LayoutKvHelper.h"
#include "Node/Node.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetadataServicesHostTestLocal {
namespace {

namespace fs = std::filesystem;

using MetadataServicesHostTesting::OwnNode;
// A second node, whose records must survive when those of OwnNode are deleted.
constexpr std::uint32_t OtherNode = 8;

TEST(MetadataServicesHostPieces, ProgressTextsAndIntervals)
{
    const std::string prefix =
        "Performing a metadata integrity check (do not shut down Zelto during this step)... ";
    struct Case
    {
        std::uint64_t processed;
        std::uint64_t total;
        std::string progress;
    };
    // Shares are rounded to the nearest percent: 1 of 3 shows 33%, while 5 of 1000, half a
    // percent, shows 1%. A count above the total is not clamped, so 2 of 1 shows 200%. With a
    // total of zero there is no share to compute and the text falls back to the number of keys.
    for (const Case& c : std::vector<Case>{{1, 3, "33%"},
                                           {1, 2, "50%"},
                                           {5, 1000, "1%"},
                                           {2, 1, "200%"},
                                           {0, 0, "processed keys: 0"},
                                           {12, 0, "processed keys: 12"}})
    {
        EXPECT_EQ(IntegrityCheckProgress::FormatMessage(c.processed, c.total), prefix + c.progress)
            << c.processed << "/" << c.total;
    }
    // The interval is the entry count divided by 200, rounded down, but at least 1: 399 gives 1,
    // 400 gives 2 and 1000 gives 5. The lower bound also covers an empty store.
    for (const auto& [entries, interval] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 1}, {399, 1}, {400, 2}, {1000, 5}, {1000000, 5000}})
    {
        EXPECT_EQ(IntegrityCheckProgress::ReportingInterval(entries), interval) << entries;
    }
    std::vector<std::pair<std::uint8_t, std::string>> shown;
    // One call with 3 of 4 entries has to produce exactly one report, with status 0 and 75%.
    IntegrityCheckProgress(4, [&](std::uint8_t status, const std::string& text) {
        shown.emplace_back(status, text);
    })(3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, 0);
    EXPECT_EQ(shown[0].second, prefix + "75%");
}

TEST(MetadataServicesHostPieces, CorruptionReachesTheHandlerWithItsKind)
{
    std::vector<std::string> handled;
    const KeyStoreCorruptionCallback callback(
        [&](const std::string& message) { handled.push_back(message); });
    callback(KeyStoreCorruptionError::InvalidChecksum, "bad");
    callback(KeyStoreCorruptionError::LowLevelError, "io");
    // A value without a name still reaches the handler; the text then simply ends after "Error
    // code: ".
    callback(static_cast<KeyStoreCorruptionError>(9), "odd");
    EXPECT_EQ(handled,
              (std::vector<std::string>{"bad Error code: InvalidChecksum",
                                        "io Error code: LowLevelError", "odd Error code: "}));
}

TEST(MetadataServicesHostPieces, SnapshotFilterTakesItsKeySpaces)
{
    // Every possible key space byte is tried, so the gaps are covered too: 16 and 18 are refused,
    // while 17 and everything from 19 up to 255 is taken.
    for (unsigned space = 0; space < 256; ++space)
    {
        const Tuple key = MakeTuple(static_cast<std::uint8_t>(space), std::string("k"));
        const bool expected = space == 2 || space == 3 || space == 17 || space >= 19;
        EXPECT_EQ(MetadataSnapshotFilter(ConstKeyValue{key, Tuple()}), expected) << space;
    }
    // An empty key has no key space to read and is refused without an exception.
    EXPECT_FALSE(MetadataSnapshotFilter(ConstKeyValue{Tuple(), Tuple()}));
}

// The host builds its store before the set-up has read the filespace version from the hub.
TEST(MetadataServicesHostPieces, WriteOnlyRangesNeedNoFilespaceVersion)
{
    // The version stays unknown until the end of the test, so a range that needed it would show up
    // here.
    const ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    std::vector<TupleRange> ranges;
    ASSERT_NO_THROW(ranges = MakeMetadataWriteOnlyRanges());
    ASSERT_EQ(ranges.size(), 6u);
    // The first range must equal the one built explicitly for V10, which fixes its key form even
    // while the current version is unknown. The bounds are compared by their text.
    const TupleRange layout =
        ObjectLayout::LayoutKvHelper(NodeKvHelper::Create(FilespaceVersion::V10))
            .MakeScanRange(Tuple());
    EXPECT_EQ(ranges[0].begin.ToString(), layout.begin.ToString());
    EXPECT_EQ(ranges[0].end.ToString(), layout.end.ToString());
}

TEST(MetadataServicesHostPieces, UtilizationWarningBoundaries)
{
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    // The size limit is inclusive: exactly 1 GiB is due, one byte less is not. The second argument
    // overrides the size altogether, even for a file of zero bytes.
    EXPECT_TRUE(IsUtilizationCheckDue(GiB, false));
    EXPECT_FALSE(IsUtilizationCheckDue(GiB - 1, false));
    EXPECT_TRUE(IsUtilizationCheckDue(GiB - 1, true));
    EXPECT_TRUE(IsUtilizationCheckDue(0, true));

    // 0.7 of 10 GiB is 7 GiB: equal warns, one byte more does not.
    const std::uint64_t file = 10 * GiB;
    const std::optional<std::string> warning = MakeUtilizationWarning(file, 7 * GiB);
    ASSERT_TRUE(warning);
    EXPECT_EQ(*warning, "The metadata cache file is utilized at 70%. If performance issues are "
                        "observed, consider resetting the local metadata cache.\n    Metadata "
                        "file size: 10GiB\n    Metadata size: 7GiB");
    EXPECT_FALSE(MakeUtilizationWarning(file, 7 * GiB + 1));
    // The percentage is metadata size over file size, here 1024 of 4096. The fallback to an empty
    // text turns a missing warning into a plain mismatch instead of an access to an empty
    // optional.
    EXPECT_EQ(MakeUtilizationWarning(4096, 1024).value_or(""),
              "The metadata cache file is utilized at 25%. If performance issues are observed, "
              "consider resetting the local metadata cache.\n    Metadata file size: 4KiB\n    "
              "Metadata size: 1KiB");
    // An empty file (only the debug condition gets here) has no share to report.
    EXPECT_FALSE(MakeUtilizationWarning(0, 0));
}

TEST(MetadataServicesHostPieces, TelemetryPropertyKeepsItsFirstValue)
{
    TelemetryProperties properties{{"SyncTime", "1:1"}};
    // The name is already present, so "2:2" is dropped, while the new name on the next line is
    // added. Repeated starts depend on this rule to keep the times of the first one.
    RecordTelemetryProperty(properties, "SyncTime", "2:2");
    RecordTelemetryProperty(properties, "ModTime", "3:3");
    EXPECT_EQ(properties, (TelemetryProperties{{"SyncTime", "1:1"}, {"ModTime", "3:3"}}));
}

using MetadataServicesHostTesting::BuilderProbe;
using MetadataServicesHostTesting::ProbedHost;

// Against the stand-in hub in the same process ("KeyStoreService" over the direct road, sessions
// open).
class MetadataServicesHostTest : public MetadataServicesHostTesting::MetadataServicesHostFixture
{
protected:
    // The hub lives in the base fixture's actor system, which is already constructed at this
    // point. The key file has to be written before the hub is built from the options.
    MetadataServicesHostTest()
    {
        TestHubOptions options;
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
    }

    // The base fixture reaches this through the actorPath function in Params(), which the tests
    // call after construction, so hub is already set.
    std::string HubAddress(const std::string& service) const override
    {
        return hub->DirectAddress(service);
    }

    // As a member of the derived fixture the hub is destroyed before the base destructor stops the
    // actor system. Tests therefore stop their host's actors themselves.
    std::unique_ptr<TestHub> hub;
};

TEST_F(MetadataServicesHostTest, DisabledIntegrityCheckFailsBeforeAnyActor)
{
    // The environment holds a pointer to this configuration, so the setting has to be made before
    // the host is created.
    configuration->setBool("disableMetadataIntegrityCheck", true);
    try
    {
        CreateMetadataServicesHost(Params());
        // Without this line a host that was created after all would let the test pass, since the
        // catch block would never run.
        FAIL() << "the host was created";
    }
    catch (const NotImplementedException& error)
    {
        EXPECT_NE(std::string(error.what())
                      .find("Disabling the metadata integrity check is not supported for V4 "
                            "filespaces."),
                  std::string::npos);
    }
    // The refusal has to come before any side effect: no actor, no database folder and no marker
    // that the next start could take for a failed one.
    EXPECT_FALSE(system.GetActor("RemoteKeystore"));
    EXPECT_FALSE(system.GetActor("GlobalKeystore"));
    EXPECT_FALSE(fs::exists(state / "metadb"));
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(state.string()));
}

TEST_F(MetadataServicesHostTest, ProxyFirstThenTheStoreInsideTheCriticalPath)
{
    // The host keeps a reference to the probe and writes to it while the store is built, so the
    // probe is declared first and outlives it.
    BuilderProbe probe;
    ProbedHost host(Params(), probe);
    EXPECT_FALSE(host.GetKeyStore());
    host.StopActors(); // nothing created yet: nothing to stop
    host.CreateServices();

    EXPECT_TRUE(probe.ran);
    EXPECT_TRUE(probe.markerPresent);
    EXPECT_TRUE(probe.proxyPresent);
    // The state folder is fresh and holds no database yet, so the store is told to start with
    // empty metadata.
    EXPECT_TRUE(probe.startedEmpty);
    EXPECT_FALSE(probe.suppressStale);
    EXPECT_EQ(probe.writeOnlyRanges, 6u);
    EXPECT_TRUE(probe.hasSnapshotFilter);
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(state.string()));
    // Both actors are registered under fixed names. Looking them up by name proves here that the
    // host hands out these very actors, and after StopActors that they are gone.
    EXPECT_EQ(host.GetRemoteKeyStoreProxy(), system.GetActor("RemoteKeystore"));
    EXPECT_EQ(host.GetKeyStore(), system.GetActor("GlobalKeystore"));
    EXPECT_EQ(host.GetFileSystemMetaStore(), host.GetKeyStore());
    EXPECT_TRUE(fs::exists(state / "metadb" / "data.mdb"));
    // A reverse search limited to position 0 is a test for the beginning of the text. The duration
    // varies from run to run, so only the parts around it are checked, with zero keys for a new
    // database.
    EXPECT_EQ(properties.at("IntegrityCheckStats").rfind("duration: ", 0), 0u);
    EXPECT_NE(properties.at("IntegrityCheckStats").find("ms; checked keys: 0"), std::string::npos);

    host.StopActors();
    EXPECT_FALSE(system.GetActor("RemoteKeystore"));
    EXPECT_FALSE(system.GetActor("GlobalKeystore"));
}

TEST_F(MetadataServicesHostTest, StaleMetadataAndConflictsGoToTheGuard)
{
    // The probe stands outside the block because its copied handlers are called after the host is
    // destroyed. They can work then only if they need nothing of the host itself; the guard they
    // report to belongs to the fixture.
    BuilderProbe probe;
    {
        ProbedHost host(Params(), probe);
        host.CreateServices();
        host.StopActors();
    }
    // Outside a critical path a handler records the failure and raises it (and asks once per
    // process for the process's end, which the fixture's hook swallows).
    EXPECT_THROW(probe.onStaleMetadata("Detected stale metadata during sync"),
                 StaleMetadataException);
    // The two searches differ on purpose: the lower-case text is the marker's own wording, the
    // capitalised one is the message handed to the handler.
    EXPECT_NE(MarkerText().find("detected stale meta"), std::string::npos) << MarkerText();
    EXPECT_NE(MarkerText().find("Detected stale metadata during sync"), std::string::npos);

    // The user accepts the stale metadata: the store then does not report it again.
    EXPECT_EQ(guard->CheckStartup(StartupFlag::SyncStaleMetadata), StartupCheckResult::Proceed);
    BuilderProbe accepted;
    ProbedHost host(Params(), accepted);
    host.CreateServices();
    EXPECT_TRUE(accepted.suppressStale);
    // The first host left a database behind, so this start does not begin empty, unlike the one in
    // the test before.
    EXPECT_FALSE(accepted.startedEmpty);
    host.StopActors();
    EXPECT_THROW(accepted.onUnresolvableConflict("no way out"), UnresolvableConflictException);
    EXPECT_NE(MarkerText().find("no way out"), std::string::npos) << MarkerText();
}

TEST_F(MetadataServicesHostTest, StartedServicesRecordTheirTimesOnceAndStop)
{
    // A value set before the start shows that the host does not overwrite a property that is
    // already there.
    properties["ModTime"] = "earlier";
    auto configLog = std::make_shared<CallLog>();
    const ActorRef configManager =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [configLog] {
            return std::make_unique<RecordingConfigManager>(configLog);
        });
    auto host = CreateMetadataServicesHost(Params());
    host->UpgradePrincipals();
    host->SetUpMetaStore();
    host->ConfigureRemoteProxy(configManager);
    host->CheckMetadataFileUtilization();
    host->StartServices(configManager);
    EXPECT_EQ(properties.at("ModTime"), "earlier");
    const std::string syncTime = properties.at("SyncTime");
    const std::string remoteTime = properties.at("ModTimeOnRemote");
    // The times differ from run to run, so it is only checked that both texts parse as a version;
    // FromString throws otherwise.
    EXPECT_NO_THROW(Version::FromString(syncTime));
    EXPECT_NO_THROW(Version::FromString(remoteTime));
    host->StopServices();
    // The second start would have a time of its own to record, but the value kept from the first
    // one must remain.
    host->StartServices(configManager);
    EXPECT_EQ(properties.at("SyncTime"), syncTime);
    host->StopServices();
    host->StopActors();
    EXPECT_FALSE(system.GetActor("GlobalKeystore"));
    EXPECT_FALSE(system.GetActor("RemoteKeystore"));
    system.StopActor(configManager, 30);
    const std::vector<std::string> calls = configLog->Calls();
    // Two starts must give two registrations at the config manager, so a start after a stop
    // registers again. The log is read only after the host and the config manager have stopped,
    // when no further call can be added.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) {
                                return call.find("RegisterObserver") != std::string::npos &&
                                       call.find("MetaStore") != std::string::npos;
                            }),
              2)
        << ::testing::PrintToString(calls);
}

TEST_F(MetadataServicesHostTest, LargeSparselyUsedDatabaseFileWarns)
{
    // A first start creates the database file, and it is resized only after that host has stopped
    // and released it.
    StartAndStop();
    // Grown sparse to exactly 1 GiB: the size at which the check runs without the debug
    // condition.
    fs::resize_file(state / "metadb" / "data.mdb", std::uint64_t{1} << 30);
    auto host = CreateMetadataServicesHost(Params());
    {
        // Each capture lives in its own block, so it sees the records of one check and not those
        // of the other. The few pages in use round to 0% of 1 GiB; the metadata size itself is not
        // fixed, so only its label is searched for.
        LogCapture capture("MetadataServicesHost", LogLevel::Warning);
        host->CheckMetadataFileUtilization();
        // The log writes each line of the text as a record of its own.
        EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                     "The metadata cache file is utilized at 0%. If performance "
                                     "issues are observed, consider resetting the local metadata "
                                     "cache."));
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "    Metadata file size: 1GiB"));
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "    Metadata size: "));
    }
    host->StopActors();
    // One byte less is left alone without the debug condition.
    fs::resize_file(state / "metadb" / "data.mdb", (std::uint64_t{1} << 30) - 1);
    // The assignment creates the new host before it destroys the old one. This works because the
    // old host's actors were already stopped, which freed their names and the database.
    host = CreateMetadataServicesHost(Params());
    {
        LogCapture capture("MetadataServicesHost", LogLevel::Warning);
        host->CheckMetadataFileUtilization();
        EXPECT_TRUE(capture.GetRecords().empty());
    }
    host->StopActors();
    fs::remove(state / "metadb" / "data.mdb");
    // With the file gone its size cannot be read, and the check raises an error instead of
    // treating the file as empty.
    EXPECT_ANY_THROW(host->CheckMetadataFileUtilization());
}

TEST_F(MetadataServicesHostTest, ExistingDatabaseWithNilNodeUuidIsRecordedAsCorruption)
{
    StartAndStop();
    // Params() reuses a loaded node, so it is released here to make the next call read the file
    // written below. The temporary stream closes at the end of its statement, which puts the text
    // on disk before that.
    node.reset();
    // A node file whose identity was lost; only the database remembers the filespace.
    std::ofstream(state / "node.cfg")
        << R"({"nodeUuid":"00000000-0000-0000-0000-000000000000","nodeIndex":7,)"
           R"("versionMajor":0,"versionMinor":1,"hashedMachineId":"x"})";
    // A nil identity beside an existing database counts as corruption. The start has to leave the
    // reason in the marker and neither of the two actors running.
    EXPECT_THROW(CreateMetadataServicesHost(Params()), MetadataCorruptedException);
    EXPECT_NE(MarkerText().find("Missing or corrupted node config file."), std::string::npos);
    EXPECT_FALSE(system.GetActor("RemoteKeystore"));
    EXPECT_FALSE(system.GetActor("GlobalKeystore"));
}

TEST_F(MetadataServicesHostTest, NewDatabaseAcceptsANilNodeUuid)
{
    // The same node file as in the test above, but without a database that it could contradict, so
    // the start succeeds. It is written before the first call of Params(), which loads the node.
    std::ofstream(state / "node.cfg")
        << R"({"nodeUuid":"00000000-0000-0000-0000-000000000000","nodeIndex":7,)"
           R"("versionMajor":0,"versionMinor":1,"hashedMachineId":"x"})";
    auto host = CreateMetadataServicesHost(Params());
    EXPECT_TRUE(host->GetKeyStore());
    host->StopActors();
}

TEST_F(MetadataServicesHostTest, CorruptedChecksumRecordReachesTheMarkerWithItsKind)
{
    StartAndStop();
    {
        // The database is opened directly while no host runs. It needs the comparator it was
        // created with, because LMDB finds a key by walking the tree in that order.
        LMDBStore raw(std::make_shared<TupleKeyComparator>());
        raw.Open((state / "metadb").string(), PersistentKeyStore::ResourcePolicy::Keep);
        // The key and the value are named locals so that the memory ranges built from them stay
        // valid through the call of Put.
        const ConstTuple key = MetaStoreHash::GetChecksumKey().GetBoxedKey();
        const Tuple garbage = MakeTuple(std::string("not a checksum"));
        raw.Put(MemRange(key.GetData(), key.GetSize()),
                MemRange(garbage.GetData(), garbage.GetSize()));
        // The raw store has to be closed before the host opens the same folder.
        raw.Close();
    }
    {
        LogCapture capture("", LogLevel::Error);
        EXPECT_THROW(CreateMetadataServicesHost(Params()), MetadataCorruptedException);
        EXPECT_TRUE(
            capture.Contains(LogLevel::Error, "Failed to create MetadataServicesHost service: "));
    }
    const std::string marker = MarkerText();
    EXPECT_NE(marker.find("Detected invalid checksum key-value pair! Error code: "
                          "CorruptedChecksumKey"),
              std::string::npos)
        << marker;
    // A failure during the start is raised to the caller and does not ask for the end of the
    // process, unlike a handler called outside a critical path.
    EXPECT_EQ(terminationRequests.load(), 0);
    EXPECT_FALSE(system.GetActor("GlobalKeystore"));
}

TEST_F(MetadataServicesHostTest, MissingChecksumCountsOnlyForNodeFilesOfVersionsThatWriteIt)
{
    StartAndStop();
    {
        LMDBStore raw(std::make_shared<TupleKeyComparator>());
        raw.Open((state / "metadb").string(), PersistentKeyStore::ResourcePolicy::Keep);
        const ConstTuple key = MetaStoreHash::GetChecksumKey().GetBoxedKey();
        // Only the checksum record is removed; the rest of the database stays as the graceful stop
        // left it.
        raw.Delete(MemRange(key.GetData(), key.GetSize()));
        raw.Close();
    }
    // The node file of an old version: its database may never have had a checksum.
    node.reset();
    // The identity is a proper one, not nil, so that the missing checksum is the only thing that
    // could stop the start.
    const std::string uuid = R"("nodeUuid":"5b0f8a4e-1c2d-4e3f-8a9b-0c1d2e3f4a5b")";
    std::ofstream(state / "node.cfg") << "{" << uuid
                                      << R"(,"nodeIndex":7,"versionMajor":1,"versionMinor":2,)"
                                         R"("hashedMachineId":"x"})";
    // Loaded here rather than by Params() so that the recorded version can be checked first. The
    // file holds major 1 and minor 2 only, which reads as 1.2.0.
    node = LoadNode();
    EXPECT_EQ(node->GetIdentity().recordedVersion, ExecutableVersion::SemVer(1, 2, 0));
    {
        auto host = CreateMetadataServicesHost(Params());
        host->StopActors();
    }
    {
        // The start that was accepted may have stored a checksum again, so the record is deleted
        // once more to restore the same condition.
        LMDBStore raw(std::make_shared<TupleKeyComparator>());
        raw.Open((state / "metadb").string(), PersistentKeyStore::ResourcePolicy::Keep);
        const ConstTuple key = MetaStoreHash::GetChecksumKey().GetBoxedKey();
        raw.Delete(MemRange(key.GetData(), key.GetSize()));
        raw.Close();
    }
    // Rewritten by this version, the node file says a checksum is always there.
    node = LoadNode();
    // The node was read anew from the file, and its major version is now the current one. The same
    // missing record that was accepted for 1.2.0 must therefore fail the start.
    EXPECT_EQ(node->GetIdentity().recordedVersion.major, ExecutableVersion::current.version.major);
    EXPECT_THROW(CreateMetadataServicesHost(Params()), MetadataCorruptedException);
    EXPECT_NE(MarkerText().find("missing metadata checksum. Error code: MissingChecksum"),
              std::string::npos)
        << MarkerText();
}

TEST_F(MetadataServicesHostTest, UngracefulExitRecomputesWithProgress)
{
    // The files copied while the store is open are what a crash leaves: the checksum record
    // flagged dirty.
    const fs::path copy = scratch.Path() / "copy";
    {
        auto host = CreateMetadataServicesHost(Params());
        Fill(host->GetKeyStore(), 1000);
        // The copy is taken after the commit was acknowledged and before the host stops, since a
        // graceful stop would leave a different checksum record.
        fs::copy(state / "metadb", copy);
        host->StopActors();
    }
    // The cleanly stopped database is discarded first, because a folder cannot be renamed onto one
    // that still has files in it.
    fs::remove_all(state / "metadb");
    fs::rename(copy, state / "metadb");
    // Both are emptied so that they show the second start alone. The statistics in particular keep
    // their first value, so without this the final comparison would meet those of the first start.
    statusMessages.clear();
    properties.clear();
    auto host = CreateMetadataServicesHost(Params());
    const std::vector<std::string> shown = StatusMessages();
    ASSERT_FALSE(shown.empty());
    // About 200 reports: the interval divides the entry count, the hash stage counts its own.
    EXPECT_LE(shown.size(), 205u);
    for (const std::string& text : shown)
    {
        EXPECT_EQ(text.rfind("0 Performing a metadata integrity check (do not shut down Zelto "
                             "during this step)... ",
                             0),
                  0u)
            << text;
    }
    EXPECT_EQ(shown.back().substr(shown.back().size() - 4), "100%");
    const IntegrityCheckData check = ExternalQuery<>::AwaitCall(
        0, host->GetKeyStore(), &MetaStoreControlInternal::GetIntegrityCheckData);
    // More than the 1000 keys of Fill are counted, because the store holds records of its own
    // beside them.
    EXPECT_GT(check.checkedKeys, 1000u);
    EXPECT_EQ(properties.at("IntegrityCheckStats"),
              "duration: " + std::to_string(check.checkDurationMs) +
                  "ms; checked keys: " + std::to_string(check.checkedKeys));
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(state.string()));
    host->StopActors();
}

// A start killed while its integrity check ran leaves the check's marker and the store as the
// crash before it left it, the acknowledged records with it: the next start runs the check again
// on that store and keeps every record, where it used to refuse and have the state archived.
TEST_F(MetadataServicesHostTest, AStartKilledDuringTheIntegrityCheckRunsItAgainAndKeepsTheWrites)
{
    const fs::path copy = scratch.Path() / "copy";
    {
        auto host = CreateMetadataServicesHost(Params());
        Fill(host->GetKeyStore(), 1000);
        fs::copy(state / "metadb", copy);
        host->StopActors();
    }
    fs::remove_all(state / "metadb");
    fs::rename(copy, state / "metadb");
    // The critical path is begun by hand and never ended, which leaves the marker that a process
    // killed inside it would leave.
    FilespaceStartupGuard::BeginCriticalPath(
        state.string(), MetadataServicesHost::CriticalPathReason, CurrentKeyStackVersion());

    // The fixture made its guard before this marker existed. A new one meets the folder as a new
    // process would.
    MakeGuard();
    // The start has to be allowed without any flag from the user; if it is not, creating a host
    // below would prove nothing.
    ASSERT_EQ(guard->CheckStartup(StartupFlag::None), StartupCheckResult::Proceed);
    auto host = CreateMetadataServicesHost(Params());
    const IntegrityCheckData check = ExternalQuery<>::AwaitCall(
        0, host->GetKeyStore(), &MetaStoreControlInternal::GetIntegrityCheckData);
    EXPECT_GT(check.checkedKeys, 1000u);
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(state.string()));
    // A refused start would have moved the state to this folder beside it, so its absence shows
    // that the store was used in place.
    EXPECT_FALSE(fs::exists(scratch.Path() / "state_archived"));
    host->StopActors();
}

TEST_F(MetadataServicesHostTest, DeleteLocalMetadataOnHubRemovesOnlyThatNodesRecords)
{
    const FileMetadataKvHelper helper(NodeKvHelper::Create(FilespaceVersion::Latest));
    HubTest::HubKeyStoreClient& phantom = hub->KeyStore().Phantom(OwnNode);
    auto batch = ExternalQuery<>::AwaitCall(0, phantom.Actor(), &TupleKeyStore::CreateWriteBatch);
    const FileId file(NodeId(OwnNode), 100);
    // Both nodes get a local record and its index record for the same file, so only the owner
    // tells them apart. With the global record this makes 2 * 2 + 1 = 5 keys.
    for (const std::uint32_t owner : {OwnNode, OtherNode})
    {
        const Tuple local = helper.MakeLocalMetadataKey(NodeId(owner), file);
        batch->Put(local, MakeTuple(std::string("local")));
        const KeyValue index = helper.CreateLocalMetadataIndex(ConstKeyValue{local, Tuple()});
        batch->Put(index.key, index.value);
    }
    batch->Put(helper.MakeGlobalMetadataKey(file), MakeTuple(std::string("global")));
    ExternalQuery<>::AwaitCall(0, phantom.Actor(), &TupleKeyStore::Commit, batch);
    // The records have to be at the hub before the first dump is taken and before the host asks
    // for the deletion.
    phantom.Synchronize();
    const std::string before = hub->KeyStore().Dump(KeySpaces::App);

    auto host = CreateMetadataServicesHost(Params());
    host->DeleteLocalMetadataOnHub(NodeId(OwnNode));
    const std::string after = hub->KeyStore().Dump(KeySpaces::App);
    host->StopActors();

    // Counts how often a part occurs in the dump. The search resumes one character after each hit,
    // so it ends when no further hit is found.
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(count(before, "\"key\""), 5u) << before;
    // Of the five keys the local record and the index record of OwnNode are gone. The global
    // record and the two of OtherNode remain, and the one "local" value still found is therefore
    // that of OtherNode.
    EXPECT_EQ(count(after, "\"key\""), 3u) << after;
    EXPECT_EQ(count(after, "global"), 1u) << after;
    EXPECT_EQ(count(after, "local"), 1u) << after;
}

TEST_F(MetadataServicesHostTest, MalformedDeleteLocalMetadataIsRefusedAsInvalidArgument)
{
    auto host = CreateMetadataServicesHost(Params());
    // Four ways to miss the single node index the procedure takes: no argument, a text, two
    // numbers, and 2 to the power of 40, which does not fit into 32 bits.
    for (const Tuple& arguments :
         {Tuple(), MakeTuple(std::string("7")), MakeTuple(std::uint32_t{7}, std::uint32_t{8}),
          MakeTuple(std::uint64_t{1} << 40)})
    {
        const ProcParams call("DeleteLocalMetadata", arguments, Tuple());
        // The same host serves all four calls, so a refusal must also leave the proxy able to
        // carry the next one.
        EXPECT_THROW(ExternalQuery<>::AwaitCall(0, host->GetRemoteKeyStoreProxy(),
                                                &SyncStore::InvokeStageProc, call),
                     InvalidArgumentException)
            << arguments.ToString();
    }
    host->StopActors();
}

} // namespace
} // namespace MetadataServicesHostTestLocal
