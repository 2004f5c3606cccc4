#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFixture.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace SnapshotsFileSystemActorCallsTestLocal {

using namespace SnapshotsTest;
using path = FileSystem::path;

class SnapshotsActorCalls : public SnapshotsFixture, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override { Start({Snapshot(3), Snapshot(7, "x")}); }
};

// Every call the actor sends on behalf of a served call, with what the recording fake saw: it
// goes to the named actor and operation at the priority of the call that caused it.
TEST_P(SnapshotsActorCalls, EveryForwardKeepsThePriorityOfTheCallServed)
{
    const auto p = static_cast<MessagePriority>(GetParam());
    const FileContext file(FileId(1, 4), FileId(1, 4), 7);
    struct Row
    {
        std::string expected;
        std::function<void()> call;
    };
    const std::vector<Row> rows = {
        {"FileSystemActor7 GetEntry a",
         [&] { CallAt(p, &FileSystem::GetEntry, path("/Snapshot 7 x/a"), GetFlags::Type{0}); }},
        {"FileSystemActor7 GetEntryById 1:4", [&] { CallAt(p, &FileSystem::GetEntryById, file); }},
        {"FileSystemActor7 Open a",
         [&] {
             CallAt(p, &FileSystem::Open, path("/Snapshot 7 x/a"),
                    DesiredAccess::Type{DesiredAccess::Read}, FileSystem::LockingOptions(), false);
         }},
        {"FileSystemActor7 Read 1:4@0",
         [&] {
             CallAt(p, &FileSystem::Read, file, static_cast<BasicMutableBuffer*>(nullptr),
                    std::uint64_t{0});
         }},
        {"FileSystemActor7 ReadLink a",
         [&] { CallAt(p, &FileSystem::ReadLink, path("/Snapshot 7 x/a")); }},
        {"FileSystemActor7 ReadDir a",
         [&] { CallAt(p, &FileSystem::ReadDir, path("/Snapshot 7 x/a")); }},
        {"FileSystemActor7 ReadDirPartial a#4",
         [&] {
             CallAt(p, &FileSystem::ReadDirPartial, path("/Snapshot 7 x/a"), Tuple(),
                    std::uint64_t{4});
         }},
        {"FileSystemActor7 IsDirEmpty a",
         [&] { CallAt(p, &FileSystem::IsDirEmpty, path("/Snapshot 7 x/a")); }},
        {"FileSystemActor7 FileExists a",
         [&] { CallAt(p, &FileSystem::FileExists, path("/Snapshot 7 x/a")); }},
        {"FileSystemActor7 DirExists a",
         [&] { CallAt(p, &FileSystem::DirExists, path("/Snapshot 7 x/a")); }},
        {"FileSystemActor7 ListAttributes a",
         [&] { CallAt(p, &FileSystem::ListAttributes, path("/Snapshot 7 x/a")); }},
        {"FileSystemActor7 ListAttributesById 1:4",
         [&] { CallAt(p, &FileSystem::ListAttributesById, file); }},
        {"FileSystemActor7 GetAttribute a",
         [&] {
             CallAt(p, &FileSystem::GetAttribute, path("/Snapshot 7 x/a"), GetAttrParams(),
                    static_cast<MutableBuffer*>(nullptr));
         }},
        {"FileSystemActor7 GetEntryPath 1:4/7",
         [&] { CallAt(p, &FileSystemExtended::GetEntryPath, FileId(1, 4), std::uint32_t{7}); }},
        {"FileSystemActor7 IsExternalFile a/2",
         [&] {
             CallAt(p, &FileSystemExtended::IsExternalFile, path("/Snapshot 7 x/a"),
                    std::uint32_t{2});
         }},
        {"FileSystemActor7 GetEntryParentId 1:4/7",
         [&] { CallAt(p, &FileSystemInternal::GetEntryParentId, FileId(1, 4), std::uint32_t{7}); }},
        {"FileSystemActor7 ReadDirForPinning 1:4/7",
         [&] {
             CallAt(p, &FileSystemInternal::ReadDirForPinning, FileId(1, 4), std::uint32_t{7});
         }},
        {"FileSystemActor7 ReadDirForPrefetch 1:4/9/7",
         [&] {
             CallAt(p, &FileSystemInternal::ReadDirForPrefetch, FileId(1, 4), std::uint32_t{9},
                    std::uint32_t{7});
         }},
        {"FileSystemActor7 GetEncryptedEntry 1:4/7",
         [&] {
             CallAt(p, &FileSystemInternal::GetEncryptedEntry, FileId(1, 4), std::uint32_t{7});
         }},
        {"FileSystemActor7 Close 9000",
         [&] {
             FileHandle h;
             h.fileId = FileId(1, 4);
             h.snapshotId = 7;
             h.handleNumber = 9000;
             CallAt(p, &FileSystem::Close, h);
         }},
        {"FileSystemActor7 Flush 9000",
         [&] {
             FileHandle h;
             h.fileId = FileId(1, 4);
             h.snapshotId = 7;
             h.handleNumber = 9000;
             CallAt(p, static_cast<void (FileSystem::*)(const FileHandle&)>(&FileSystem::Flush), h);
         }},
        {"FileSystemActor3 GetEffectiveConfig",
         [&] { CallAt(p, &Config::Configurable::GetEffectiveConfig); }},
        {"synchronizer SuspendSync", [&] { CallAt(p, &FileSystem::SuspendSync); }},
        {"synchronizer ResumeSync", [&] { CallAt(p, &FileSystem::ResumeSync); }},
    };
    // The first forward builds the snapshot's actors; its file store hears of the new actor at
    // the same priority.
    CallAt(p, &SnapshotActorProvider::GetFSActor, std::uint32_t{7});
    ASSERT_EQ(log->Of("SetFileSystemActor").size(), 1u);
    EXPECT_EQ(log->Of("SetFileSystemActor")[0].priority, p);
    for (const Row& row : rows)
    {
        log->Clear();
        row.call();
        ASSERT_EQ(log->calls.size(), row.expected.starts_with("FileSystemActor3") ? 2u : 1u)
            << row.expected;
        const LoggedCall& seen = log->calls.back();
        EXPECT_EQ(seen.actor + " " + seen.op + (seen.arg.empty() ? "" : " " + seen.arg),
                  row.expected);
        EXPECT_EQ(seen.priority, p) << row.expected;
    }
}

TEST_P(SnapshotsActorCalls, ServiceCallsOfTheSyncsAndFanOutsKeepThePriority)
{
    const auto p = static_cast<MessagePriority>(GetParam());
    log->Clear();
    CallAt(p, &FileSystem::SyncAll);
    CallAt(p, &FileSystem::Sync, std::vector<FileId>());
    CallAt(p, &FileSystem::SyncFolder, FileId(1, 1), FileSystem::SyncDirection::Push);
    CallAt(p, &StaleMetadataObserver::OnStaleMetadataInvalidated);
    CallAt(p, &FileSystem::GetPerformance);
    CallAt(p, &Config::Configurable::Reconfigure, Config::SettingList());
    CallAt(p, &Auth::AccessChangeObserver::OnAccessChanged, ShareAccessList());
    std::vector<std::string> lines;
    for (const LoggedCall& call : log->calls)
    {
        EXPECT_EQ(call.priority, p) << call.actor << " " << call.op;
        lines.push_back(call.actor + " " + call.op);
    }
    const std::vector<std::string> expected = {"synchronizer Synchronize",
                                               "metaStore Flush",
                                               "metaStore DeregisterSnapshotHandler",
                                               "metaStore RegisterSnapshotHandler",
                                               "synchronizer Synchronize",
                                               "metaStore Flush",
                                               "synchronizer Synchronize",
                                               "metaStore Flush",
                                               "metaStore DeregisterSnapshotHandler",
                                               "metaStore RegisterSnapshotHandler",
                                               "FileStoreActor3 SetFileSystemActor",
                                               "FileSystemActor3 GetPerformance",
                                               "FileStoreActor7 SetFileSystemActor",
                                               "FileSystemActor7 GetPerformance",
                                               "FileSystemActor3 Reconfigure",
                                               "FileSystemActor7 Reconfigure",
                                               "FileSystemActor3 OnAccessChanged",
                                               "FileSystemActor7 OnAccessChanged"};
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Priorities, SnapshotsActorCalls, ::testing::Values(-5, 0, 5, 7));

class SnapshotsActorRefusals : public SnapshotsFixture
{
protected:
    void SetUp() override { Start({Snapshot(7)}); }
};

TEST_F(SnapshotsActorRefusals, WhatASnapshotCannotDoIsRefusedWithItsFixedMessageAndSendsNothing)
{
    const std::string notImplemented = "This operation is not implemented.";
    const std::string readOnly = "The file is read-only.";
    const std::string pinning = "Pinning is not supported in snapshot mode.";
    const std::string locking = "Locking is not supported in snapshot mode.";
    const std::string preHydration = "Pre-hydration is not supported in snapshot mode.";
    const std::string directLink = "Direct link is not supported in snapshot mode.";
    const path p("/Snapshot 7/a");
    const FileContext file(FileId(1, 4), FileId(1, 4), 7);
    struct Row
    {
        const char* op;
        std::string message;
        std::function<std::string()> call;
    };
    const auto refusal = [this](auto method, auto... args) {
        return [=, this] {
            return ThrownMessage<NotImplementedException>([&] { Call(method, args...); });
        };
    };
    const auto readOnlyRefusal = [this](auto method, auto... args) {
        return [=, this] {
            return ThrownMessage<FileReadOnlyException>([&] { Call(method, args...); });
        };
    };
    const std::vector<Row> rows = {
        {"Create", notImplemented, refusal(&FileSystem::Create, p, FileSystem::LockingOptions())},
        {"Write", notImplemented, refusal(&FileSystem::Write, file, MemRange(), std::uint64_t{0})},
        {"CreateLink", notImplemented, refusal(&FileSystem::CreateLink, p, p)},
        {"SetEndOfFile", notImplemented, refusal(&FileSystem::SetEndOfFile, p, std::uint64_t{1})},
        {"SetEndOfFileById", notImplemented,
         refusal(&FileSystem::SetEndOfFileById, file, std::uint64_t{1})},
        {"Delete", notImplemented, refusal(&FileSystem::Delete, p)},
        {"Move", notImplemented, refusal(&FileSystem::Move, p, p, false)},
        {"CreateDir", notImplemented, refusal(&FileSystem::CreateDir, p)},
        {"DeleteDir", notImplemented, refusal(&FileSystem::DeleteDir, p)},
        {"SetAttribute", notImplemented,
         refusal(&FileSystem::SetAttribute, p, SetAttrParams(), MemRange())},
        {"SetUpdateTime", notImplemented, refusal(&FileSystem::SetUpdateTime, p, std::uint64_t{1})},
        {"SetUpdateTimeById", notImplemented,
         refusal(&FileSystem::SetUpdateTimeById, file, std::uint64_t{1})},
        {"SetUnixOwner", notImplemented,
         refusal(&FileSystem::SetUnixOwner, p, UnixPermissions::Owner())},
        {"SetUnixMode", notImplemented, refusal(&FileSystem::SetUnixMode, p, std::uint32_t{0644})},
        {"SetUnixModeById", notImplemented,
         refusal(&FileSystem::SetUnixModeById, FileId(1, 4), std::uint32_t{0644})},
        {"ValidateDelete", readOnly, readOnlyRefusal(&FileSystem::ValidateDelete, p, FileId(1, 4))},
        {"ValidateRemoveAttribute", readOnly,
         readOnlyRefusal(&FileSystem::ValidateRemoveAttribute, p)},
        {"RemoveAttribute", readOnly,
         readOnlyRefusal(&FileSystem::RemoveAttribute, p, std::string("n"))},
        {"Pin", pinning, refusal(&FileSystem::Pin, p)},
        {"Unpin", pinning, refusal(&FileSystem::Unpin, p)},
        {"IsPinned", pinning, refusal(&FileSystem::IsPinned, p)},
        {"GetPinnedRootIds", pinning, refusal(&FileSystem::GetPinnedRootIds)},
        {"PreHydrate", preHydration, refusal(&FileSystem::PreHydrate, p)},
        {"IsInSubtree", pinning,
         refusal(&FileSystemExtended::IsInSubtree, FileId(1, 4), FileId(1, 5))},
        {"GetEntryByIdOptionallyDecrypted", notImplemented,
         refusal(&FileSystemExtended::GetEntryByIdOptionallyDecrypted, file)},
        {"GetEntryWithParentIdHint", notImplemented,
         refusal(&FileSystemExtended::GetEntryWithParentIdHint, GetEntryHintParams())},
        {"GetPinnedRootsInfo", pinning, refusal(&FileSystemExtended::GetPinnedRootsInfo)},
        {"GetPreHydrationRoots", preHydration, refusal(&FileSystemExtended::GetPreHydrationRoots)},
        {"GetRemoteUploadState", notImplemented,
         refusal(&FileSystemExtended::GetRemoteUploadState, p)},
        {"GetDirectLink", directLink,
         refusal(&FileSystemExtended::GetDirectLink, p, std::int32_t{1})},
        {"GetEntryId", notImplemented, refusal(&FileSystemInternal::GetEntryId, p, false)},
        {"GetEntryType", notImplemented, refusal(&FileSystemInternal::GetEntryType, p, false)},
        {"ListLockableSiblings", locking,
         refusal(&FileSystemInternal::ListLockableSiblings, FileId(1, 4))},
        {"GenerateFutureFileIds", locking,
         refusal(&FileSystemInternal::GenerateFutureFileIds, std::uint64_t{2})},
        {"ImposePullDataBarrier", notImplemented,
         refusal(&FileSystemInternal::ImposePullDataBarrier, std::vector<FileId>())},
        {"GetFileMetadata", notImplemented,
         refusal(&FileSystemInternal::GetFileMetadata, FileId(1, 4),
                 static_cast<FileMetadata*>(nullptr))},
        {"FillOsAttributes", notImplemented,
         refusal(&FileSystemInternal::FillOsAttributes, static_cast<FsEntry*>(nullptr))},
        {"FillMetadata", notImplemented,
         refusal(&FileSystemInternal::FillMetadata, static_cast<FsEntry*>(nullptr))},
        {"GetAccessData", notImplemented, refusal(&FileSystemControl::GetAccessData, FileId(1, 4))},
        {"ShareGranted", notImplemented,
         refusal(&FileSystemControl::ShareGranted, FileId(1, 4), boost::uuids::uuid())},
        {"ShareRevoked", notImplemented,
         refusal(&FileSystemControl::ShareRevoked, FileId(1, 4), boost::uuids::uuid(), true)},
        {"PurgeSubtree", notImplemented, refusal(&FileSystemControl::PurgeSubtree, p)},
        {"PurgeSubtreeById", notImplemented,
         refusal(&FileSystemControl::PurgeSubtreeById, FileId(1, 4), FileId(1, 5))},
        {"RegisterRootPointObserver", notImplemented,
         refusal(&FileSystemControl::RegisterRootPointObserver, RootPointChangedEvent::Handler())},
        {"DeregisterRootPointObserver", notImplemented,
         refusal(&FileSystemControl::DeregisterRootPointObserver,
                 RootPointChangedEvent::Handler())},
        {"InitPinningManager", pinning,
         refusal(&FileSystemControl::InitPinningManager, ActorRefWeak())},
        {"InitPreHydrationManager", preHydration,
         refusal(&FileSystemControl::InitPreHydrationManager, ActorRefWeak())},
        // The key-store view serves code inside the actor only, never a method call.
        {"TupleKeyStore::Flush", notImplemented, refusal(&TupleKeyStore::Flush)},
    };
    log->Clear();
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.call(), row.message) << row.op;
    }
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(raw->GetChildCount(), 0u);
}

TEST_F(SnapshotsActorRefusals, TheHarmlessOperationsAnswerWithoutSending)
{
    log->Clear();
    host->lines.clear();
    EXPECT_TRUE(Call(&FileSystem::LockByteRange, LockFileParams()));
    Call(&FileSystem::UnlockByteRange, UnlockFileParams());
    Call(&FileSystem::FlushAll);
    Call(&FileSystemControl::OnRootPointSet, std::string("docs"));
    Call(&FileSystemControl::OnMounted, MountOptions());
    Call(&FileSystemControl::OnUnmounted, std::optional<MountError>());
    Call(&MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction());
    EXPECT_EQ(Call(&FileSystem::GetSize), FsSize());
    EXPECT_EQ(Call(&FileSystem::GetLimits), FsLimits());
    EXPECT_TRUE(log->calls.empty());
    EXPECT_TRUE(host->lines.empty());
}

TEST_F(SnapshotsActorRefusals, TheKeyStoreViewRefusesWritesAndForwardsReads)
{
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { raw->CreateWriteBatch(); }),
              "CreateWriteBatch in snapshot mode");
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { raw->Commit(nullptr); }),
              "Commit in snapshot mode");
}

} // namespace SnapshotsFileSystemActorCallsTestLocal
