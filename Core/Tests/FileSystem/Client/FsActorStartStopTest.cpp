/*
 * Checks what the file system actor registers and reads when it starts, and what it undoes or
 * leaves behind when it stops. Recording versions of the store, the configuration manager and the
 * user session hold the registrations and a common call log. Two worlds use the default options
 * instead, to run the registered procedures on a real client store and to look up a root point.
 * Conditions for the start are set on the world before it starts, and failures of the stop are
 * planted between start and stop.
 */
#include "Common/LogCapture.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/FileSystemProcNames.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace FsActorStartStopTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsActorTest::ProbedFileSystemActor;

// What the recording store holds of the actor's registrations.
struct Registrations
{
    // Kept in the order of registration, and compared in that order.
    std::vector<std::string> procedures;
    std::size_t observers = 0;
    std::size_t evictionObservers = 0;
    std::size_t strategies = 0;
    std::size_t staleObservers = 0;

    // Compares all fields, so one expectation covers the complete state and an unexpected
    // registration of another sort fails it.
    friend bool operator==(const Registrations&, const Registrations&) = default;
};

// Copies the state while running inside the store's actor. It is also called after the world has
// stopped, so the store has to outlive the file system actor.
Registrations Held(FsActorWorld& world)
{
    return ActorsTest::RunInActor<RecordingMetaStore>(
        world.system, world.metaStore, [](RecordingMetaStore& store) {
            return Registrations{store.procedures, store.observers.size(),
                                 store.evictionObservers.size(), store.strategies.size(),
                                 store.staleObservers.size()};
        });
}

// Options for a world with the recording store; the snapshot id decides whether the actor serves
// the live view or a snapshot.
FsActorWorldOptions Recording(std::uint32_t snapshotId)
{
    FsActorWorldOptions options;
    options.recordingStore = true;
    options.snapshotId = snapshotId;
    return options;
}

TEST(FsActorStartStopTest, RegistrationsOfTheLiveViewAndOfASnapshot)
{
    const std::vector<std::string> procedures{FileSystemProcNames::GetEntryInfo,
                                              FileSystemProcNames::ReadDir,
                                              FileSystemProcNames::RefreshDir};
    struct Case
    {
        std::uint32_t snapshotId;
        Registrations started;
    };
    // The numbers after the procedures are observers, eviction observers, strategies and stale
    // observers. The live view has one of each, while snapshot 7 registers an eviction observer
    // and nothing else.
    for (const Case& c : {Case{FileSystemContext::LiveSnapshot, {procedures, 1, 1, 1, 1}},
                          Case{7, {{}, 0, 1, 0, 0}}})
    {
        FsActorWorld world(Recording(c.snapshotId));
        ASSERT_TRUE(world.Start());
        EXPECT_EQ(Held(world), c.started) << c.snapshotId;
        ProbedFileSystemActor& actor = world.ActorOfHost();
        // Holds in both rows, since the eviction observer is the registration that the live view
        // and a snapshot share.
        EXPECT_NE(actor.evictionRegistration, 0u);

        world.Stop();
        // The procedures stay with the store; every other registration is gone.
        EXPECT_EQ(Held(world), (Registrations{c.started.procedures, 0, 0, 0, 0})) << c.snapshotId;
    }
}

TEST(FsActorStartStopTest, RegistersWithTheRealClientStoreAndUndoesIt)
{
    FsActorWorld world;
    ASSERT_TRUE(world.Start());
    ProbedFileSystemActor& actor = world.ActorOfHost();
    EXPECT_NE(actor.evictionRegistration, 0u);
    EXPECT_NE(actor.staleMetadataRegistration, 0u);
    EXPECT_EQ(actor.metaStoreSubscriptions.size(), 1u);
    // The start has to have created the generator.
    ASSERT_NE(actor.fileIdGenerator, nullptr);
    // The conflict filter accepts a forward key and refuses a backward one, recognisable by its
    // kind 30, for the same parent and name.
    const auto conflictFilter = actor.GetConflictFilter();
    EXPECT_TRUE(conflictFilter(NodeKvHelper::FwdBase::MakeKey(FileId::Root(), Bytes("n"))));
    EXPECT_FALSE(conflictFilter(MakeAdaptiveTuple(std::uint8_t{2}, FileId::Root(), std::uint8_t{30},
                                                  FileId::Root(), Bytes("n"))));

    // The store runs the registered directory listing for the root.
    const MetaStoreProcResult listing = world.clientStore.Call(
        &MetaStoreBase::InvokeProc,
        FileSystemStoredProcs::MakeReadDirParams(FileId::Root(), -1, NodeId(1), Tuple(), 10));
    EXPECT_TRUE(FileSystemStoredProcs::GetReadDirCursor(listing).IsEmpty());

    // Opened after the start, so that warnings from starting up do not count against the stop.
    LogCapture capture;
    world.Stop();
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "***"));

    // The procedures hold their own share of the helpers: they still run once the actor is gone.
    world.system.RunUntilIdle();
    const MetaStoreProcResult again = world.clientStore.Call(
        &MetaStoreBase::InvokeProc,
        FileSystemStoredProcs::MakeReadDirParams(FileId::Root(), -1, NodeId(1), Tuple(), 10));
    EXPECT_TRUE(FileSystemStoredProcs::GetReadDirCursor(again).IsEmpty());
    // The name does not exist under the root. The procedure has to answer with an empty value,
    // which shows that it ran to its end without the actor.
    const MetaStoreProcResult info = world.clientStore.Call(
        &MetaStoreBase::InvokeProc,
        FileSystemStoredProcs::MakeGetEntryInfoParams(
            NodeKvHelper::FwdBase::MakeKey(FileId::Root(), Bytes("absent")), -1, true));
    EXPECT_FALSE(FileSystemStoredProcs::GetEntryInfoValue(info).has_value());
}

TEST(FsActorStartStopTest, AFailingFlushAtStopIsLoggedAndTheStopGoesOn)
{
    FsActorWorld world(Recording(FileSystemContext::LiveSnapshot));
    ASSERT_TRUE(world.Start());
    // Planted after the start, so the start itself runs undisturbed. Two separate steps of the
    // stop are made to fail.
    world.log->failing.insert("MetaStore.Flush");
    world.log->failing.insert("MetaStore.DeregisterEvictionObserver");
    // Drops the calls made by the start, so that the first entry left is the first call of the
    // stop.
    world.log->entries.clear();

    LogCapture capture;
    world.Stop();

    const std::vector<std::string> calls = world.log->Calls();
    const auto flush = std::find(calls.begin(), calls.end(), "MetaStore.Flush");
    ASSERT_NE(flush, calls.end());
    // The flush has to come before the deregistrations, and its failure must not keep them from
    // running.
    EXPECT_EQ(flush, calls.begin());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "MetaStore.Flush refused"));
    // The failing deregistration leaves the others to run.
    EXPECT_EQ(Held(world).strategies, 0u);
    // The eviction observers are left out of these checks, because their deregistration is the one
    // made to fail.
    EXPECT_EQ(Held(world).observers, 0u);
    EXPECT_EQ(Held(world).staleObservers, 0u);
}

TEST(FsActorStartStopTest, PrefetcherConfigurationIsCheckedFirst)
{
    struct Case
    {
        FileSystemPrefetcherConfig config;
        bool starts;
    };
    // The third number may equal the first but not exceed it: 100 of 100 starts, 101 does not. A
    // zero in first or second place is refused too, even where the third number is zero as well.
    for (const Case& c : {Case{{100, 1000, 100}, true}, Case{{100, 1000, 101}, false},
                          Case{{0, 1000, 0}, false}, Case{{100, 0, 100}, false}})
    {
        FsActorWorldOptions options = Recording(FileSystemContext::LiveSnapshot);
        options.prefetcherConfig = c.config;
        FsActorWorld world(options);
        EXPECT_EQ(world.Start(), c.starts) << c.config.maxSiblings;
        // An empty log shows that the check comes before the first recorded call, so a refused
        // start leaves nothing to undo.
        if (!c.starts)
        {
            // Nothing was asked of anyone.
            EXPECT_TRUE(world.log->entries.empty());
        }
    }
}

TEST(FsActorStartStopTest, SettingsComeFromTheManagerOnlyWhenNoneWereGiven)
{
    {
        FsActorWorld world(Recording(FileSystemContext::LiveSnapshot));
        // The sections must be filled before the start, which is when the actor reads them.
        ActorsTest::RunInActor<RecordingConfigManager>(
            world.system, world.configManager, [](RecordingConfigManager& manager) {
                manager.sections["FileSystem"] = {
                    Config::Setting("FileSystem.IoTimeout", std::uint32_t{150})};
                manager.sections["FilespaceConfig"] = {
                    Config::Setting("FilespaceConfig.MaxFsEntries", std::uint64_t{12})};
            });
        ASSERT_TRUE(world.Start());
        const std::vector<std::string> calls = world.log->Calls();
        // Searching backwards from position 0 can match at the start alone, so this counts the
        // calls beginning with that name. Exactly one registration is expected.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& call) {
                                    return call.rfind("ConfigManager.RegisterActorForTargets", 0) ==
                                           0;
                                }),
                  1);
        EXPECT_EQ(world.ActorOfHost().mountOptions.ioTimeout, 150000u);
        // This limit comes from the second section, so both sections have to be read.
        EXPECT_EQ(world.Call(&FileSystem::GetLimits).maxFsEntries, 12u);
    }
    // Here the settings are given up front, on a snapshot world. The timeout of 3 arrives as 3000
    // without a single call to the manager.
    FsActorWorldOptions options = Recording(7);
    options.initialSettings = {Config::Setting("FileSystem.IoTimeout", std::uint32_t{3})};
    FsActorWorld world(options);
    ASSERT_TRUE(world.Start());
    for (const std::string& call : world.log->Calls())
    {
        // The result is npos unless the call begins with the manager's name.
        EXPECT_EQ(call.rfind("ConfigManager.", 0), std::string::npos) << call;
    }
    EXPECT_EQ(world.ActorOfHost().mountOptions.ioTimeout, 3000u);
}

TEST(FsActorStartStopTest, StartWithoutALoginFailsAndRootPointTroubleOnlyWarns)
{
    {
        FsActorWorld world(Recording(FileSystemContext::LiveSnapshot));
        ActorsTest::RunInActor<RecordingUserSession>(
            world.system, world.userSession,
            [](RecordingUserSession& session) { session.loggedIn = false; });
        EXPECT_FALSE(world.Start());
    }
    // Default options this time, without the recording store.
    FsActorWorldOptions options;
    options.initialSettings = {Config::Setting("FileSystem.RootPoint", std::string("/missing"))};
    FsActorWorld world(options);
    // Opened before the start, because the warning is written while the actor starts.
    LogCapture capture;
    // The missing root point must not stop the actor from starting.
    ASSERT_TRUE(world.Start());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Root point not found: /missing"));
}

TEST(FsActorStartStopTest, ExtendedAttributesHaveNoSizeLimitOnLinux)
{
    // Both versions have to give the same result: a size of 0 together with the flag off stands
    // for no limit.
    for (const FilespaceVersion version : {FilespaceVersion::V6, FilespaceVersion::V7})
    {
        FsActorWorldOptions options = Recording(FileSystemContext::LiveSnapshot);
        options.version = version;
        FsActorWorld world(options);
        ASSERT_TRUE(world.Start());
        EXPECT_EQ(world.ActorOfHost().maxAttributeSize, 0u);
        EXPECT_FALSE(world.ActorOfHost().attributeSizeLimited);
    }
}

} // namespace FsActorStartStopTestLocal
