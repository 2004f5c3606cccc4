#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SnapshotsFileSystemActorTestLocal {

using namespace SnapshotsTest;
using path = FileSystem::path;

class SnapshotsActor : public SnapshotsFixture
{};

TEST_F(SnapshotsActor, WithoutSyncedSnapshotsTheRootIsEmptyAndDated0)
{
    Start({Snapshot(2, "", 500, false)});

    EXPECT_TRUE(RootNames().empty());
    EXPECT_TRUE(Call(&FileSystem::IsDirEmpty, path("/")));
    EXPECT_TRUE(
        Call(&FileSystem::ReadDirPartial, path(""), Tuple(), std::uint64_t{1}).entries.empty());
    const FsEntry root = Call(&FileSystem::GetEntry, path("/"), GetFlags::Type{0});
    EXPECT_EQ(root.creationTime, 0u);
    EXPECT_EQ(root.updateTime, 0u);
    EXPECT_EQ(root.fileId, FileId::Root());
    EXPECT_EQ(root.linkId, FileId::Root());
    EXPECT_EQ(root.snapshotId, -1);
    EXPECT_EQ(root.type, FsEntry::Type::Directory);
    EXPECT_EQ(root.unixMode, 040755u);
    EXPECT_EQ(root.unixUserId, getuid());
    EXPECT_EQ(root.unixGroupId, getgid());
    EXPECT_TRUE(host->lines.empty());
    EXPECT_EQ(log->Lines(),
              (std::vector<std::string>{"synchronizer RegisterStaleMetaObserver actor",
                                        "metaStore RegisterSnapshotHandler"}));
}

TEST_F(SnapshotsActor, ListsValidSyncedSnapshotsAndAddsOneOnceItIsSynced)
{
    Start({Snapshot(4, "b", 40), Snapshot(2, "", 20, false),
           Snapshot(3, "", 30, true, SnapshotState::Deleting), Snapshot(1, "a", 10)});
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Snapshot 1 a", "Snapshot 4 b"}));
    EXPECT_FALSE(Call(&FileSystem::IsDirEmpty, path("/")));

    host->lines.clear();
    Notify(Snapshot(5, "", 50, false));
    EXPECT_EQ(RootNames().size(), 2u);
    EXPECT_TRUE(host->lines.empty());

    Notify(Snapshot(2, "", 20, true));
    EXPECT_EQ(RootNames(),
              (std::vector<std::string>{"Snapshot 1 a", "Snapshot 2", "Snapshot 4 b"}));
    EXPECT_EQ(host->lines, (std::vector<std::string>{"FileChanged Snapshot 2 SnapshotsDir",
                                                     "MetadataChanged Snapshot 2"}));
}

struct NameCase
{
    std::uint32_t id;
    std::string name;
    std::string directory;
};

class SnapshotDirectoryName : public ::testing::TestWithParam<NameCase>
{};

TEST_P(SnapshotDirectoryName, IsTheIdThenTheNameWithSeparatorsAndControlsReplaced)
{
    EXPECT_EQ(SnapshotsFileSystemActor::MakeDirectoryName(GetParam().id, GetParam().name),
              GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SnapshotDirectoryName,
    ::testing::Values(NameCase{7, "", "Snapshot 7"}, NameCase{7, "x y", "Snapshot 7 x y"},
                      NameCase{12, "before-migration", "Snapshot 12 before-migration"},
                      NameCase{4294967294u, "", "Snapshot 4294967294"},
                      NameCase{3, "a/b", "Snapshot 3 a_b"},
                      NameCase{3, std::string("a\0b", 3), "Snapshot 3 a_b"},
                      NameCase{3, "tab\there\nnl\x7f", "Snapshot 3 tab_here_nl_"},
                      NameCase{3, "Daily \xc3\xa9t\xc3\xa9",
                               "Snapshot 3 Daily \xc3\xa9t\xc3\xa9"}));

TEST_F(SnapshotsActor, ASnapshotNamedWithASlashIsReachableUnderItsDirectoryName)
{
    Start({Snapshot(3, "old/new", 1)});
    EXPECT_EQ(RootNames(), std::vector<std::string>{"Snapshot 3 old_new"});
    EXPECT_EQ(Call(&FileSystem::GetEntry, path("/Snapshot 3 old_new/x"), GetFlags::Type{0}).name,
              "FileSystemActor3:x");
}

TEST_F(SnapshotsActor, RootTimesFollowTheHighestIdNotTheNewestSnapshot)
{
    Start({Snapshot(3, "", 900), Snapshot(9, "", 100), Snapshot(5, "", 1000)});
    const FsEntry root = Call(&FileSystem::GetEntry, path(""), GetFlags::Type{0});
    EXPECT_EQ(root.creationTime, 100u);
    EXPECT_EQ(root.updateTime, 100u);
    const FsEntry byId =
        Call(&FileSystem::GetEntryById, FileContext(FileId::Root(), FileId::Root(), -1));
    EXPECT_EQ(byId.creationTime, 100u);
}

TEST_F(SnapshotsActor, TheDirectoryEntryIsAnsweredWithoutAnyActorAndAPathBelowBuildsBothOnce)
{
    Start({Snapshot(7, "", 70)});
    log->Clear();

    const FsEntry directory = Call(&FileSystem::GetEntry, path("/Snapshot 7"), GetFlags::Type{0});
    EXPECT_EQ(directory.name, "Snapshot 7");
    EXPECT_EQ(directory.fileId, FileId::SnapshotsDir());
    EXPECT_EQ(directory.linkId, FileId::SnapshotsDir());
    EXPECT_EQ(directory.snapshotId, 7);
    EXPECT_EQ(directory.creationTime, 70u);
    EXPECT_EQ(directory.unixMode, 040755u);
    EXPECT_EQ(raw->GetChildCount(), 0u);
    EXPECT_TRUE(log->calls.empty());

    EXPECT_EQ(Call(&FileSystem::GetEntry, path("/snapshot 7/A/"), GetFlags::Type{0}).name,
              "FileSystemActor7:a");
    EXPECT_TRUE(HasChild("FileStoreActor7"));
    EXPECT_TRUE(HasChild("FileSystemActor7"));
    EXPECT_EQ(log->Lines(), (std::vector<std::string>{"FileStoreActor7 SetFileSystemActor actor",
                                                      "FileSystemActor7 GetEntry a"}));

    // The snapshot's actor works on its own snapshot, file store and host view.
    const Built& seen = built.at(7);
    EXPECT_EQ(seen.context.snapshotId, 7u);
    EXPECT_EQ(seen.context.fileStore, raw->GetChild("FileStoreActor7"));
    EXPECT_EQ(seen.context.metaStore, metaStore);
    EXPECT_EQ(seen.shares, 2u);
    host->lines.clear();
    seen.context.hostOs->NotifyFileChanged("docs/a", FileId(1, 2));
    EXPECT_EQ(host->lines, std::vector<std::string>{"FileChanged Snapshot 7/docs/a 1:2"});

    log->Clear();
    Call(&FileSystem::ReadDir, path("/Snapshot 7/b"));
    EXPECT_EQ(fileStoresBuilt, std::vector<std::uint32_t>{7});
    EXPECT_EQ(built.size(), 1u);
    EXPECT_EQ(raw->GetChildCount(), 2u);
    EXPECT_EQ(log->Lines(), std::vector<std::string>{"FileSystemActor7 ReadDir b"});
}

TEST_F(SnapshotsActor, RemovalUnlistsTheSnapshotButAnOpenFileIsStillRead)
{
    Start({Snapshot(7, "x", 70), Snapshot(8, "", 80)});
    const FileHandle handle =
        Call(&FileSystem::Open, path("/Snapshot 7 x/docs/a"),
             DesiredAccess::Type{DesiredAccess::Read}, FileSystem::LockingOptions(), false);
    host->lines.clear();

    Notify(Snapshot(7, "x", 70, true, SnapshotState::Deleted));
    EXPECT_EQ(RootNames(), std::vector<std::string>{"Snapshot 8"});
    EXPECT_EQ(host->lines, std::vector<std::string>{"FileRemoved Snapshot 7 x SnapshotsDir"});
    EXPECT_TRUE(HasChild("FileSystemActor7"));
    EXPECT_TRUE(HasChild("FileStoreActor7"));

    log->Clear();
    EXPECT_EQ(Call(&FileSystem::Read, FileContext(handle),
                   static_cast<BasicMutableBuffer*>(nullptr), std::uint64_t{3}),
              5u);
    EXPECT_EQ(log->Lines(), std::vector<std::string>{"FileSystemActor7 Read 7:70@3"});

    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] {
                  Call(&FileSystem::GetEntry, path("/Snapshot 7 x/docs/a"), GetFlags::Type{0});
              }),
              "The path is invalid.");
    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] {
                  Call(&FileSystem::GetEntryById,
                       FileContext(FileId::SnapshotsDir(), FileId::SnapshotsDir(), 7));
              }),
              "The path is invalid.");
}

TEST_F(SnapshotsActor, RemovalOfAnUnlistedSnapshotWarnsAndChangesNothing)
{
    Start({Snapshot(7)});
    host->lines.clear();
    LogCapture capture;
    Notify(Snapshot(99, "", 0, true, SnapshotState::Deleting));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning, "Received notification for non-existing snapshot 99"));
    EXPECT_EQ(RootNames(), std::vector<std::string>{"Snapshot 7"});
    EXPECT_TRUE(host->lines.empty());
}

TEST_F(SnapshotsActor, TheCurrentViewIdIsRefusedWhereAnIdNamesTheSnapshot)
{
    Start({Snapshot(7)});
    const std::string message = "Cannot get current view actor while in all snapshots mode.";
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  Call(&FileSystem::GetEntryById, FileContext(FileId(1, 5), FileId(1, 5), -1));
              }),
              message);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { Call(&SnapshotActorProvider::GetFSActor, std::uint32_t{0xFFFFFFFF}); }),
              message);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  Call(&FileSystemInternal::GetEntryParentId, FileId(1, 5),
                       std::uint32_t{0xFFFFFFFF});
              }),
              message);
    EXPECT_EQ(raw->GetChildCount(), 0u);
}

TEST_F(SnapshotsActor, AnUnlistedSnapshotIdFailsAndBuildsNoFileSystemActor)
{
    Start({Snapshot(7)});
    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] {
                  Call(&FileSystem::Read, FileContext(FileId(1, 5), FileId(1, 5), 5),
                       static_cast<BasicMutableBuffer*>(nullptr), std::uint64_t{0});
              }),
              "The path is invalid.");
    EXPECT_FALSE(HasChild("FileSystemActor5"));
    EXPECT_TRUE(built.empty());
    // A listed snapshot still works afterwards.
    const ActorRef seven = Call(&SnapshotActorProvider::GetFSActor, std::uint32_t{7});
    EXPECT_EQ(seven, raw->GetChild("FileSystemActor7"));
}

TEST_F(SnapshotsActor, SyncAllRebuildsTheListingFromTheStoreWhileSyncAndSyncFolderDoNot)
{
    Start({Snapshot(1), Snapshot(2)});
    store_->entries = {Snapshot(2), Snapshot(4, "new")};

    Call(&FileSystem::Sync, std::vector<FileId>{FileId(1, 1)});
    Call(&FileSystem::SyncFolder, FileId(1, 1), FileSystem::SyncDirection::Pull);
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Snapshot 1", "Snapshot 2"}));
    EXPECT_EQ(log->Of("Synchronize").size(), 2u);
    EXPECT_EQ(log->Of("Flush").size(), 2u);

    log->Clear();
    LogCapture capture;
    Call(&FileSystem::SyncAll);
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Snapshot 2", "Snapshot 4 new"}));
    EXPECT_EQ(log->Lines(), (std::vector<std::string>{"synchronizer Synchronize", "metaStore Flush",
                                                      "metaStore DeregisterSnapshotHandler",
                                                      "metaStore RegisterSnapshotHandler"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Sync requested..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Sync completed."));
    // The reload replaced the subscription rather than adding a second one.
    EXPECT_EQ(store_->handlers.size(), 1u);
}

TEST_F(SnapshotsActor, AFailedSyncAllKeepsTheListingAndDoesNotReportCompletion)
{
    Start({Snapshot(1)});
    store_->entries = {};
    log->FailOn("Flush", [] { throw IoException(); });
    LogCapture capture;
    EXPECT_EQ(ThrownMessage<IoException>([&] { Call(&FileSystem::SyncAll); }), "I/O error.");
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Sync completed."));
    EXPECT_TRUE(log->Of("RegisterSnapshotHandler").size() == 1);
    EXPECT_EQ(RootNames(), std::vector<std::string>{"Snapshot 1"});
}

TEST_F(SnapshotsActor, StaleMetadataInvalidatedReloadsAndDetectedDoesNot)
{
    Start({Snapshot(1)});
    store_->entries = {Snapshot(3)};
    Call(&StaleMetadataObserver::OnStaleMetadataDetected);
    EXPECT_EQ(RootNames(), std::vector<std::string>{"Snapshot 1"});
    Call(&StaleMetadataObserver::OnStaleMetadataInvalidated);
    EXPECT_EQ(RootNames(), std::vector<std::string>{"Snapshot 3"});
}

TEST_F(SnapshotsActor, ARenamedSnapshotIsReachableOnlyUnderItsNewName)
{
    Start({Snapshot(7, "old", 70)});
    host->lines.clear();
    Notify(Snapshot(7, "new", 70));

    EXPECT_EQ(RootNames(), std::vector<std::string>{"Snapshot 7 new"});
    EXPECT_EQ(host->lines, (std::vector<std::string>{"FileRemoved Snapshot 7 old SnapshotsDir",
                                                     "FileChanged Snapshot 7 new SnapshotsDir",
                                                     "MetadataChanged Snapshot 7 new"}));
    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] {
                  Call(&FileSystem::GetEntry, path("/Snapshot 7 old/a"), GetFlags::Type{0});
              }),
              "The path is invalid.");
    EXPECT_EQ(Call(&FileSystem::GetEntry, path("/Snapshot 7 new/a"), GetFlags::Type{0}).name,
              "FileSystemActor7:a");

    // The same record again changes no binding.
    host->lines.clear();
    Notify(Snapshot(7, "new", 70));
    EXPECT_EQ(host->lines, (std::vector<std::string>{"FileChanged Snapshot 7 new SnapshotsDir",
                                                     "MetadataChanged Snapshot 7 new"}));
}

TEST_F(SnapshotsActor, CloseAndFlushOfASnapshotsHandleReachItsActor)
{
    Start({Snapshot(7)});
    const FileHandle file =
        Call(&FileSystem::Open, path("/Snapshot 7/a"), DesiredAccess::Type{DesiredAccess::Read},
             FileSystem::LockingOptions(), false);
    EXPECT_EQ(file.handleNumber, 9000u);
    const FileHandle directory =
        Call(&FileSystem::Open, path("/Snapshot 7"), DesiredAccess::Type{DesiredAccess::Read},
             FileSystem::LockingOptions(), false);
    const FileHandle root =
        Call(&FileSystem::Open, path("/"), DesiredAccess::Type{DesiredAccess::Read},
             FileSystem::LockingOptions(), false);
    log->Clear();

    Call(static_cast<void (FileSystem::*)(const FileHandle&)>(&FileSystem::Flush), file);
    Call(&FileSystem::Close, file);
    Call(&FileSystem::Close, directory);
    Call(&FileSystem::Close, root);
    Call(static_cast<void (FileSystem::*)(const FileHandle&)>(&FileSystem::Flush), root);
    EXPECT_EQ(log->Lines(), (std::vector<std::string>{"FileSystemActor7 Flush 9000",
                                                      "FileSystemActor7 Close 9000"}));
}

TEST_F(SnapshotsActor, OpenServesTheRootAndDirectoriesItselfAndRefusesWrites)
{
    Start({Snapshot(7)});
    log->Clear();
    const FileHandle root =
        Call(&FileSystem::Open, path("/"), DesiredAccess::Type{DesiredAccess::Read},
             FileSystem::LockingOptions(), false);
    EXPECT_EQ(root.fileId, FileId::Root());
    EXPECT_EQ(root.linkId, FileId::Root());
    EXPECT_EQ(root.snapshotId, -1);
    EXPECT_EQ(root.type, FsEntry::Type::Directory);
    const FileHandle directory =
        Call(&FileSystem::Open, path("Snapshot 7/."), DesiredAccess::Type{DesiredAccess::Read},
             FileSystem::LockingOptions(), false);
    EXPECT_EQ(directory.fileId, FileId::SnapshotsDir());
    EXPECT_EQ(directory.snapshotId, 7);
    EXPECT_GT(directory.handleNumber, root.handleNumber);
    EXPECT_EQ(directory.access, 0);
    EXPECT_TRUE(log->calls.empty());

    for (const char* target : {"/", "/Snapshot 7", "/Snapshot 7/a"})
    {
        EXPECT_EQ(ThrownMessage<FileReadOnlyException>([&] {
                      Call(&FileSystem::Open, path(target),
                           DesiredAccess::Type{DesiredAccess::Read | DesiredAccess::Write},
                           FileSystem::LockingOptions(), false);
                  }),
                  "The file is read-only.")
            << target;
        EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                      Call(&FileSystem::Open, path(target),
                           DesiredAccess::Type{DesiredAccess::Read}, FileSystem::LockingOptions(),
                           true);
                  }),
                  "This operation is not implemented.")
            << target;
    }
    EXPECT_TRUE(log->calls.empty());
}

TEST_F(SnapshotsActor, PathQueriesAnswerTheRootAndForwardBelowIt)
{
    Start({Snapshot(7, "Before"), Snapshot(9)});
    EXPECT_EQ(
        ThrownMessage<InvalidPathException>([&] { Call(&FileSystem::FileExists, path("/")); }),
        "The path is invalid.");
    EXPECT_TRUE(Call(&FileSystem::DirExists, path("/")));
    EXPECT_TRUE(Call(&FileSystem::ListAttributes, path("/")).empty());
    EXPECT_FALSE(Call(&FileSystem::GetAttribute, path("/"), GetAttrParams(),
                      static_cast<MutableBuffer*>(nullptr))
                     .found);
    EXPECT_TRUE(Call(&FileSystem::ListAttributesById,
                     FileContext(FileId::SnapshotsDir(), FileId::SnapshotsDir(), 7))
                    .empty());
    const ReadDirResult page =
        Call(&FileSystem::ReadDirPartial, path("/"), Tuple(), std::uint64_t{1});
    EXPECT_EQ(page.entries.size(), 2u);
    EXPECT_EQ(page.cursor.ToString(), Tuple().ToString());
    EXPECT_FALSE(Call(&FileSystemExtended::IsExternalFile, path("/Snapshot 9"), std::uint32_t{1}));
    log->Clear();

    EXPECT_TRUE(Call(&FileSystem::FileExists, path("/Snapshot 9")));
    EXPECT_TRUE(Call(&FileSystem::DirExists, path("/Snapshot 9/d")));
    EXPECT_EQ(Call(&FileSystem::ReadDir, path("/Snapshot 9")).front().name, "FileSystemActor9:");
    EXPECT_EQ(Call(&FileSystem::ReadLink, path("/SNAPSHOT 7 BEFORE/l")),
              path("Snapshot 7 Before/target/of/l"));
    EXPECT_EQ(Call(&FileSystemExtended::GetEntryPath, FileId::SnapshotsDir(), std::uint32_t{7}),
              path("Snapshot 7 Before"));
    EXPECT_EQ(Call(&FileSystemExtended::GetEntryPath, FileId(1, 3), std::uint32_t{7}),
              path("Snapshot 7 Before/docs/a"));
    EXPECT_EQ(ThrownMessage<InvalidPathException>(
                  [&] { Call(&FileSystemExtended::GetEntryPath, FileId(1, 3), std::uint32_t{8}); }),
              "The path is invalid.");
    EXPECT_EQ(log->Lines(),
              (std::vector<std::string>{
                  "FileStoreActor9 SetFileSystemActor actor", "FileSystemActor9 FileExists",
                  "FileSystemActor9 DirExists d", "FileSystemActor9 ReadDir",
                  "FileStoreActor7 SetFileSystemActor actor", "FileSystemActor7 ReadLink l",
                  "FileSystemActor7 GetEntryPath 1:3/7"}));
}

TEST_F(SnapshotsActor, EntriesStateTakesEachExternalFlagOnItsOwn)
{
    Start({Snapshot(1)});
    log->Clear();
    LogCapture capture;
    const std::vector<FsEntryState> states =
        Call(&FileSystemExtended::GetEntriesState,
             std::vector<path>{"/Snapshot 1/a", "/Snapshot 99/x", "/Snapshot 1", "/Snapshot 1/b"});
    ASSERT_EQ(states.size(), 4u);
    EXPECT_TRUE(states[0].isExternal);
    EXPECT_FALSE(states[1].isExternal);
    EXPECT_FALSE(states[2].isExternal);
    EXPECT_TRUE(states[3].isExternal);
    EXPECT_EQ(states[0].remoteData, FsEntryState::RemoteData::No);
    std::size_t reports = 0;
    for (const auto& record : capture.GetRecords())
    {
        reports += record.level == LogLevel::Debug && record.text.rfind("*** ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(log->Lines(), (std::vector<std::string>{"FileStoreActor1 SetFileSystemActor actor",
                                                      "FileSystemActor1 IsExternalFile a/-1",
                                                      "FileSystemActor1 IsExternalFile b/-1"}));
}

TEST_F(SnapshotsActor, PerformanceSumsTheNotificationCountersOfEverySnapshot)
{
    Start({Snapshot(3), Snapshot(9)});
    const FileSystemPerformance total = Call(&FileSystem::GetPerformance);
    EXPECT_EQ(total.notifActive, 2u);
    EXPECT_EQ(total.notifProcessedByKind[0], 4u);
    EXPECT_EQ(total.notifPendingByKind[10], 6u);
    EXPECT_EQ(total.totalReads, 0u);
    EXPECT_EQ(total.readLatencies.GetLimits(), FileSystemPerformance::LatencyLimits());
    EXPECT_TRUE(HasChild("FileSystemActor3"));
    EXPECT_TRUE(HasChild("FileSystemActor9"));
    // A second call starts from zero again.
    EXPECT_EQ(Call(&FileSystem::GetPerformance).notifActive, 2u);
    EXPECT_EQ(Call(&FileSystem::GetStatistics), FsStats());
}

TEST_F(SnapshotsActor, SettingsGoToEverySnapshotAndTheLowestAnswersForThem)
{
    Start({Snapshot(9), Snapshot(3)});
    Call(&Config::Configurable::Reconfigure, Config::SettingList(2));
    EXPECT_EQ(log->Of("Reconfigure").size(), 2u);
    EXPECT_EQ(log->Of("Reconfigure")[0].actor, "FileSystemActor3");
    EXPECT_EQ(log->Of("Reconfigure")[1].actor, "FileSystemActor9");
    EXPECT_EQ(Call(&Config::Configurable::GetEffectiveConfig).at("FileSystem.Answered").text,
              "FileSystemActor3");
    EXPECT_TRUE(Call(&Config::Configurable::GetConfigStatus).empty());
}

TEST_F(SnapshotsActor, EffectiveConfigWithoutSnapshotsIsEmptyAndAsksNobody)
{
    Start({});
    log->Clear();
    EXPECT_TRUE(Call(&Config::Configurable::GetEffectiveConfig).empty());
    EXPECT_TRUE(log->calls.empty());
}

TEST_F(SnapshotsActor, NewSharesReachOnlyExistingActorsAndLaterOnesAreBuiltWithThem)
{
    Start({Snapshot(3), Snapshot(9)});
    log->Clear();
    Call(&Auth::AccessChangeObserver::OnAccessChanged, ShareAccessList(5));
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(raw->GetChildCount(), 0u);

    Call(&SnapshotActorProvider::GetFSActor, std::uint32_t{3});
    EXPECT_EQ(built.at(3).shares, 5u);
    log->Clear();
    Call(&Auth::AccessChangeObserver::OnAccessChanged, ShareAccessList(1));
    EXPECT_EQ(log->Lines(), std::vector<std::string>{"FileSystemActor3 OnAccessChanged 1"});
}

TEST_F(SnapshotsActor, MountOptionsComeFromTheFileSystemSettings)
{
    Config::SettingList settings;
    const auto add = [&settings](const std::string& name, auto value) {
        settings.emplace_back("FileSystem." + name, value);
    };
    add("IoTimeout", std::uint32_t{30});
    add("WindowsPermissions", std::uint32_t{0});
    add("FileLocking", std::uint32_t{0});
    add("MountPointLinux", std::string("/mnt/snapshots"));
    add("DefaultMountPointScheme", std::string("GenericVolume"));
    add("RootPoint", std::string("docs"));
    add("FuseAllowOtherLinux", std::uint32_t{1});
    settings.emplace_back("Other.IoTimeout", std::uint32_t{99});
    Start({}, settings);

    const MountOptions options = Call(&FileSystemControl::GetMountOptions);
    EXPECT_EQ(options.ioTimeout, 30000u);
    EXPECT_FALSE(options.windowsPermissions);
    EXPECT_FALSE(options.fileLocking);
    EXPECT_EQ(options.mountPoint, "/mnt/snapshots");
    EXPECT_EQ(options.defaultMountPointScheme, 1u);
    EXPECT_EQ(options.rootPoint, "docs");
    EXPECT_TRUE(options.allowOther);
    EXPECT_EQ(Call(&FileSystem::GetParams), params);
}

TEST_F(SnapshotsActor, ObjectStoreAndCacheStateReachTheHost)
{
    Start({});
    EXPECT_TRUE(Call(&FileSystemControl::IsObjectStoreConnected));
    Call(&FileSystemControl::SetObjectStoreConnected, false);
    EXPECT_FALSE(Call(&FileSystemControl::IsObjectStoreConnected));
    Call(&FileSystemControl::SetCacheRunning, true);
    EXPECT_TRUE(Call(&FileSystemControl::IsVirtualRoot));
    EXPECT_EQ(host->lines,
              (std::vector<std::string>{"VisiblePathsChanged [] []", "CacheStateChanged 1"}));
}

TEST_F(SnapshotsActor, AStopWhoseFlushFailsStillUndoesItsRegistrationsAndStopsTheChildren)
{
    Start({Snapshot(7)});
    Call(&SnapshotActorProvider::GetFSActor, std::uint32_t{7});
    const ActorRef child = raw->GetChild("FileSystemActor7");
    log->FailOn("Flush", [] { throw IoException(); });
    log->Clear();

    system.StopActor(actor, 5, 10);
    actor.reset();
    EXPECT_EQ(log->Lines(),
              (std::vector<std::string>{"metaStore Flush", "metaStore DeregisterSnapshotHandler",
                                        "synchronizer DeregisterStaleMetaObserver 42"}));
    EXPECT_EQ(log->Of("Flush").front().priority, 0);
    EXPECT_TRUE(store_->handlers.empty());
    EXPECT_NE(child->GetState(), ActorState::Running);
}

TEST_F(SnapshotsActor, WithoutASynchronizerNothingIsRegisteredForStaleMetadata)
{
    Start({}, {}, false);
    EXPECT_EQ(log->Lines(), std::vector<std::string>{"metaStore RegisterSnapshotHandler"});
    system.StopActor(actor, 10);
    actor.reset();
    EXPECT_TRUE(log->Of("DeregisterStaleMetaObserver").empty());
}

TEST(SnapshotsActorConstruction, AContextWithoutAHostIsRefused)
{
    FileSystemContext context;
    EXPECT_THROW(SnapshotsFileSystemActor(context, FileSystemParams(), FileStoreBuilder(),
                                          ShareAccessList(), Config::SettingList()),
                 InvalidArgumentException);
}

} // namespace SnapshotsFileSystemActorTestLocal
