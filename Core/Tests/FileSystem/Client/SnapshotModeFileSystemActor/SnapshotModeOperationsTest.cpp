// Every operation of the snapshot-mode actor, while its snapshot is available and while it is
// not: forwarded to the child (at the caller's priority), refused without reaching the child, or
// answered by the actor itself.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeWorld.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace SnapshotModeOperationsTestLocal {

using path = boost::filesystem::path;

// What an operation does: forwarded, answered here, or refused with one of the fixed errors.
enum class Outcome
{
    Forward,
    Local,
    RefuseCreate,
    RefuseWrite,
    RefusePinning,
    RefusePreHydration,
    RefuseLocking,
    RefuseDirectLink,
    RefuseNotImplemented,
    InvalidPath,
};

struct Refusal
{
    std::string text;
    std::function<bool(const std::exception&)> isClass;
};

template <typename E>
Refusal Of(const std::string& text)
{
    return {text, [](const std::exception& error) { return dynamic_cast<const E*>(&error); }};
}

Refusal RefusalOf(Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::RefuseCreate:
        return Of<CannotCreateEntryException>("Cannot create an item in snapshot mode.");
    case Outcome::RefuseWrite:
        return Of<FileReadOnlyException>("The file is read-only.");
    case Outcome::RefusePinning:
        return Of<NotImplementedException>("Pinning is not supported in snapshot mode.");
    case Outcome::RefusePreHydration:
        return Of<NotImplementedException>("Pre-hydration is not supported in snapshot mode.");
    case Outcome::RefuseLocking:
        return Of<NotImplementedException>("Locking is not supported in snapshot mode.");
    case Outcome::RefuseDirectLink:
        return Of<NotImplementedException>("Direct link is not supported in snapshot mode.");
    case Outcome::RefuseNotImplemented:
        return Of<NotImplementedException>("This operation is not implemented.");
    case Outcome::InvalidPath:
        return Of<InvalidPathException>("The path is invalid.");
    default:
        return {};
    }
}

// The priority every call of the table is sent at: the child must see the same.
constexpr MessagePriority CallPriority = -5;

struct Operation
{
    const char* name;
    std::function<void(SnapshotModeWorld&)> call;
    Outcome available;
    Outcome unavailable;
    // The child's log entry of a forward, when it is not the operation's own name.
    const char* childCall = nullptr;
};

template <typename Method, typename... Args>
std::function<void(SnapshotModeWorld&)> Send(Method method, Args... args)
{
    return [=](SnapshotModeWorld& world) { world.Call(CallPriority, method, args...); };
}

const path A("/a");
const FileId Other = FileId::Nil();
const FileContext OtherContext(FileId::Nil(), FileId::Nil(), 7);

// Non-root arguments throughout: the root's own answers are the root-only view's tests.
std::vector<Operation> Operations(FsEntry* record, FileMetadata* metadata)
{
    using O = Outcome;
    static MutableBuffer attributeValue;
    static std::vector<std::uint8_t> readBytes(16);
    return {
        {"GetEntry", Send(&FileSystem::GetEntry, A, GetFlags::Type{}), O::Forward, O::InvalidPath},
        {"GetEntryById", Send(&FileSystem::GetEntryById, OtherContext), O::Forward, O::InvalidPath},
        {"Create", Send(&FileSystem::Create, A, FileSystem::LockingOptions()), O::RefuseCreate,
         O::RefuseCreate},
        {"Open",
         Send(&FileSystem::Open, A, DesiredAccess::Read, FileSystem::LockingOptions(), false),
         O::Forward, O::InvalidPath},
        {"Read",
         Send(&FileSystem::Read, OtherContext, static_cast<BasicMutableBuffer*>(nullptr),
              std::uint64_t{0}),
         O::Forward, O::InvalidPath},
        {"Write", Send(&FileSystem::Write, OtherContext, MemRange(), std::uint64_t{0}),
         O::RefuseWrite, O::RefuseWrite},
        {"Close", Send(&FileSystem::Close, FileHandle()), O::Forward, O::Forward},
        {"CreateLink", Send(&FileSystem::CreateLink, A, path("/b")), O::RefuseCreate,
         O::RefuseCreate},
        {"ReadLink", Send(&FileSystem::ReadLink, A), O::Forward, O::InvalidPath},
        {"SetEndOfFile", Send(&FileSystem::SetEndOfFile, A, std::uint64_t{1}), O::RefuseWrite,
         O::RefuseWrite},
        {"SetEndOfFileById", Send(&FileSystem::SetEndOfFileById, OtherContext, std::uint64_t{1}),
         O::RefuseWrite, O::RefuseWrite},
        {"Delete", Send(&FileSystem::Delete, A), O::RefuseWrite, O::RefuseWrite},
        {"ValidateDelete", Send(&FileSystem::ValidateDelete, A, Other), O::RefuseWrite,
         O::RefuseWrite},
        {"Move", Send(&FileSystem::Move, A, path("/b"), false), O::RefuseCreate, O::RefuseCreate},
        {"CreateDir", Send(&FileSystem::CreateDir, A), O::RefuseCreate, O::RefuseCreate},
        {"DeleteDir", Send(&FileSystem::DeleteDir, A), O::RefuseWrite, O::RefuseWrite},
        {"ReadDir", Send(&FileSystem::ReadDir, A), O::Forward, O::InvalidPath},
        {"ReadDirPartial", Send(&FileSystem::ReadDirPartial, A, Tuple(), std::uint64_t{10}),
         O::Forward, O::InvalidPath},
        {"IsDirEmpty", Send(&FileSystem::IsDirEmpty, A), O::Forward, O::InvalidPath},
        {"FileExists", Send(&FileSystem::FileExists, A), O::Forward, O::Local},
        {"DirExists", Send(&FileSystem::DirExists, A), O::Forward, O::Local},
        {"ListAttributes", Send(&FileSystem::ListAttributes, A), O::Forward, O::Local},
        {"ListAttributesById", Send(&FileSystem::ListAttributesById, OtherContext), O::Forward,
         O::Local},
        {"GetAttribute", Send(&FileSystem::GetAttribute, A, GetAttrParams(), &attributeValue),
         O::Forward, O::Local},
        {"SetAttribute", Send(&FileSystem::SetAttribute, A, SetAttrParams(), MemRange()),
         O::RefuseWrite, O::RefuseWrite},
        {"ValidateRemoveAttribute", Send(&FileSystem::ValidateRemoveAttribute, A), O::RefuseWrite,
         O::RefuseWrite},
        {"RemoveAttribute", Send(&FileSystem::RemoveAttribute, A, std::string("n")), O::RefuseWrite,
         O::RefuseWrite},
        {"GetSize", Send(&FileSystem::GetSize), O::Forward, O::Forward},
        {"GetLimits", Send(&FileSystem::GetLimits), O::Forward, O::Forward},
        {"GetParams", Send(&FileSystem::GetParams), O::Forward, O::Forward},
        {"GetStatistics", Send(&FileSystem::GetStatistics), O::Forward, O::Forward},
        {"FlushAll", Send(&FileSystem::FlushAll), O::Forward, O::Forward},
        {"Flush", Send(&FileSystem::Flush, FileHandle()), O::Forward, O::Forward},
        {"Pin", Send(&FileSystem::Pin, A), O::RefusePinning, O::RefusePinning},
        {"Unpin", Send(&FileSystem::Unpin, A), O::RefusePinning, O::RefusePinning},
        {"IsPinned", Send(&FileSystem::IsPinned, A), O::RefusePinning, O::RefusePinning},
        {"GetPinnedRootIds", Send(&FileSystem::GetPinnedRootIds), O::RefusePinning,
         O::RefusePinning},
        {"PreHydrate", Send(&FileSystem::PreHydrate, A), O::RefusePreHydration,
         O::RefusePreHydration},
        {"Sync", Send(&FileSystem::Sync, std::vector<FileId>{Other}), O::Forward, O::Forward},
        {"SyncFolder", Send(&FileSystem::SyncFolder, Other, FileSystem::SyncDirection::Pull),
         O::Forward, O::Forward},
        {"LockByteRange", Send(&FileSystem::LockByteRange, LockFileParams()), O::Local, O::Local},
        {"UnlockByteRange", Send(&FileSystem::UnlockByteRange, UnlockFileParams()), O::Local,
         O::Local},
        {"SetUpdateTime", Send(&FileSystem::SetUpdateTime, A, std::uint64_t{1}), O::RefuseWrite,
         O::RefuseWrite},
        {"SetUpdateTimeById", Send(&FileSystem::SetUpdateTimeById, OtherContext, std::uint64_t{1}),
         O::RefuseWrite, O::RefuseWrite},
        {"SetUnixOwner", Send(&FileSystem::SetUnixOwner, A, UnixPermissions::Owner()), O::Local,
         O::Local},
        {"SetUnixMode", Send(&FileSystem::SetUnixMode, A, std::uint32_t{0644}), O::RefuseWrite,
         O::RefuseWrite},
        {"SetUnixModeById", Send(&FileSystem::SetUnixModeById, Other, std::uint32_t{0644}),
         O::RefuseWrite, O::RefuseWrite},
        {"SuspendSync", Send(&FileSystem::SuspendSync), O::Forward, O::Forward},
        {"ResumeSync", Send(&FileSystem::ResumeSync), O::Forward, O::Forward},
        {"GetPerformance", Send(&FileSystem::GetPerformance), O::Forward, O::Forward},

        {"GetAccessData", Send(&FileSystemControl::GetAccessData, Other), O::Forward, O::Forward},
        {"ShareGranted", Send(&FileSystemControl::ShareGranted, Other, boost::uuids::uuid()),
         O::Forward, O::Forward},
        {"ShareRevoked", Send(&FileSystemControl::ShareRevoked, Other, boost::uuids::uuid(), true),
         O::Forward, O::Forward},
        {"SetCacheRunning", Send(&FileSystemControl::SetCacheRunning, true), O::Forward,
         O::Forward},
        {"GetMountOptions", Send(&FileSystemControl::GetMountOptions), O::Forward, O::Forward},
        {"OnRootPointSet", Send(&FileSystemControl::OnRootPointSet, std::string("/r")), O::Forward,
         O::Forward},
        {"OnMounted", Send(&FileSystemControl::OnMounted, MountOptions()), O::Forward, O::Forward},
        {"OnUnmounted", Send(&FileSystemControl::OnUnmounted, std::optional<MountError>()),
         O::Forward, O::Forward},
        {"SetObjectStoreConnected", Send(&FileSystemControl::SetObjectStoreConnected, false),
         O::Forward, O::Forward},
        {"IsObjectStoreConnected", Send(&FileSystemControl::IsObjectStoreConnected), O::Forward,
         O::Forward},
        {"IsVirtualRoot", Send(&FileSystemControl::IsVirtualRoot), O::Forward, O::Forward},
        {"PurgeSubtree", Send(&FileSystemControl::PurgeSubtree, A), O::RefuseWrite, O::RefuseWrite},
        {"PurgeSubtreeById", Send(&FileSystemControl::PurgeSubtreeById, Other, Other),
         O::RefuseWrite, O::RefuseWrite},
        {"RegisterRootPointObserver",
         Send(&FileSystemControl::RegisterRootPointObserver, RootPointChangedEvent::Handler()),
         O::Forward, O::Forward},
        {"DeregisterRootPointObserver",
         Send(&FileSystemControl::DeregisterRootPointObserver, RootPointChangedEvent::Handler()),
         O::Forward, O::Forward},
        {"InitPinningManager", Send(&FileSystemControl::InitPinningManager, ActorRefWeak()),
         O::RefusePinning, O::RefusePinning},
        {"InitPreHydrationManager",
         Send(&FileSystemControl::InitPreHydrationManager, ActorRefWeak()), O::RefusePreHydration,
         O::RefusePreHydration},

        {"OnAccessChanged",
         Send(&Auth::AccessChangeObserver::OnAccessChanged, std::vector<ShareAccess>()), O::Forward,
         O::Forward},

        {"GetEntryPath", Send(&FileSystemExtended::GetEntryPath, Other, std::uint32_t{7}),
         O::Forward, O::InvalidPath},
        {"IsInSubtree", Send(&FileSystemExtended::IsInSubtree, Other, Other), O::RefusePinning,
         O::RefusePinning},
        {"GetEntryByIdOptionallyDecrypted",
         Send(&FileSystemExtended::GetEntryByIdOptionallyDecrypted, OtherContext), O::Forward,
         O::Forward},
        {"GetEntryWithParentIdHint",
         Send(&FileSystemExtended::GetEntryWithParentIdHint, GetEntryHintParams()), O::Forward,
         O::Forward},
        {"GetEntriesState", Send(&FileSystemExtended::GetEntriesState, std::vector<path>{A}),
         O::Forward, O::Forward, "IsExternalFile(/a)"},
        {"GetPinnedRootsInfo", Send(&FileSystemExtended::GetPinnedRootsInfo), O::RefusePinning,
         O::RefusePinning},
        {"GetPreHydrationRoots", Send(&FileSystemExtended::GetPreHydrationRoots),
         O::RefusePreHydration, O::RefusePreHydration},
        {"GetRemoteUploadState", Send(&FileSystemExtended::GetRemoteUploadState, A),
         O::RefuseNotImplemented, O::RefuseNotImplemented},
        {"GetDirectLink", Send(&FileSystemExtended::GetDirectLink, A, std::int32_t{1}),
         O::RefuseDirectLink, O::RefuseDirectLink},
        {"IsExternalFile", Send(&FileSystemExtended::IsExternalFile, A, std::uint32_t{7}),
         O::Forward, O::Forward, "IsExternalFile(/a)"},

        {"GetEntryId", Send(&FileSystemInternal::GetEntryId, A, true), O::Forward, O::InvalidPath},
        {"GetEntryType", Send(&FileSystemInternal::GetEntryType, A, true), O::Forward,
         O::InvalidPath},
        {"GetEntryParentId", Send(&FileSystemInternal::GetEntryParentId, Other, std::uint32_t{7}),
         O::Forward, O::InvalidPath},
        {"ReadDirForPinning", Send(&FileSystemInternal::ReadDirForPinning, Other, std::uint32_t{7}),
         O::Forward, O::InvalidPath},
        {"ReadDirForPrefetch",
         Send(&FileSystemInternal::ReadDirForPrefetch, Other, std::uint32_t{5}, std::uint32_t{7}),
         O::Forward, O::InvalidPath},
        {"GetEncryptedEntry", Send(&FileSystemInternal::GetEncryptedEntry, Other, std::uint32_t{7}),
         O::Forward, O::InvalidPath},
        {"ListLockableSiblings", Send(&FileSystemInternal::ListLockableSiblings, Other),
         O::RefuseLocking, O::RefuseLocking},
        {"GenerateFutureFileIds",
         Send(&FileSystemInternal::GenerateFutureFileIds, std::uint64_t{3}), O::RefuseLocking,
         O::RefuseLocking},
        {"ImposePullDataBarrier",
         Send(&FileSystemInternal::ImposePullDataBarrier, std::vector<FileId>()), O::Forward,
         O::Forward},
        {"GetFileMetadata", Send(&FileSystemInternal::GetFileMetadata, Other, metadata), O::Forward,
         O::InvalidPath},
        {"FillOsAttributes", Send(&FileSystemInternal::FillOsAttributes, record), O::Forward,
         O::InvalidPath},
        {"FillMetadata", Send(&FileSystemInternal::FillMetadata, record), O::Forward,
         O::InvalidPath},

        {"Reconfigure", Send(&Config::Configurable::Reconfigure, Config::SettingList()), O::Forward,
         O::Forward},
        {"GetEffectiveConfig", Send(&Config::Configurable::GetEffectiveConfig), O::Forward,
         O::Forward},
        {"GetConfigStatus", Send(&Config::Configurable::GetConfigStatus), O::Forward, O::Forward},
    };
}

void ExpectOutcome(SnapshotModeWorld& world, const Operation& operation, Outcome expected)
{
    world.childLog->entries.clear();
    std::exception_ptr thrown;
    try
    {
        operation.call(world);
    }
    catch (...)
    {
        thrown = std::current_exception();
    }
    const std::vector<std::string> childCalls = world.childLog->CallsAt();
    if (expected == Outcome::Forward)
    {
        EXPECT_FALSE(thrown);
        const std::string call = operation.childCall ? operation.childCall : operation.name;
        EXPECT_EQ(childCalls, std::vector<std::string>{call + "@" + std::to_string(CallPriority)});
        return;
    }
    EXPECT_TRUE(childCalls.empty()) << childCalls.front();
    if (expected == Outcome::Local)
    {
        EXPECT_FALSE(thrown);
        return;
    }
    const Refusal refusal = RefusalOf(expected);
    ASSERT_TRUE(thrown) << "no refusal";
    try
    {
        std::rethrow_exception(thrown);
    }
    catch (const std::exception& error)
    {
        EXPECT_TRUE(refusal.isClass(error)) << typeid(error).name();
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        ASSERT_NE(wrapper, nullptr) << "refusals carry their throw site";
        EXPECT_EQ(wrapper->GetWhat(), refusal.text);
        const std::string site =
            "SnapshotModeFileSystemActor::" + std::string(operation.name) + "(";
        EXPECT_NE(std::string(wrapper->GetDetailedReport()).find(site), std::string::npos)
            << wrapper->GetDetailedReport();
    }
}

} // namespace SnapshotModeOperationsTestLocal

using namespace SnapshotModeOperationsTestLocal;

TEST(SnapshotModeOperationsTest, EveryOperationForwardsRefusesOrAnswersInBothStates)
{
    for (const bool synced : {true, false})
    {
        SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.synced = synced});
        ASSERT_EQ(world.actor->IsSnapshotUnavailable(), !synced);
        FsEntry record;
        FileMetadata metadata;
        for (const Operation& operation : Operations(&record, &metadata))
        {
            SCOPED_TRACE(std::string(operation.name) + (synced ? " available" : " unavailable"));
            ExpectOutcome(world, operation, synced ? operation.available : operation.unavailable);
        }
    }
}

TEST(SnapshotModeOperationsTest, RefusalsAndForwardsDoNotDependOnTheMode)
{
    // allSnapshots never waits for a snapshot: every operation behaves as when available.
    SnapshotModeWorld world(SnapshotMode::allSnapshots);
    FsEntry record;
    FileMetadata metadata;
    for (const Operation& operation : Operations(&record, &metadata))
    {
        const std::string name = operation.name;
        if (name == "RegisterRootPointObserver" || name == "DeregisterRootPointObserver")
        {
            continue;
        }
        SCOPED_TRACE(name);
        ExpectOutcome(world, operation, operation.available);
    }
}

TEST(SnapshotModeOperationsTest, RootPointObserversAreForwardedOnlyForOneSnapshot)
{
    for (const SnapshotMode mode : {SnapshotMode::singleSnapshot, SnapshotMode::allSnapshots})
    {
        SnapshotModeWorld world(mode);
        world.Call(0, &FileSystemControl::RegisterRootPointObserver,
                   RootPointChangedEvent::Handler());
        world.Call(0, &FileSystemControl::DeregisterRootPointObserver,
                   RootPointChangedEvent::Handler());
        EXPECT_EQ(world.childLog->Calls(),
                  mode == SnapshotMode::singleSnapshot
                      ? (std::vector<std::string>{"RegisterRootPointObserver",
                                                  "DeregisterRootPointObserver"})
                      : std::vector<std::string>());
    }
}

TEST(SnapshotModeOperationsTest, SnapshotActorOfTheChildOrTheChildsRefusal)
{
    SnapshotModeWorld single(SnapshotMode::singleSnapshot);
    try
    {
        single.Call(0, &SnapshotActorProvider::GetFSActor, std::uint32_t{3});
        FAIL() << "a single snapshot's file system hands out no snapshot actor";
    }
    catch (const NotImplementedException& error)
    {
        EXPECT_EQ(PlainWhat(error), "This operation is not implemented.");
    }

    SnapshotModeWorld all(SnapshotMode::allSnapshots);
    EXPECT_EQ(all.Call(5, &SnapshotActorProvider::GetFSActor, std::uint32_t{3}), ActorRef());
    EXPECT_EQ(all.childLog->CallsAt(), std::vector<std::string>{"GetFSActor@5"});
}

TEST(SnapshotModeOperationsTest, ForwardsReturnTheChildsAnswerAndPassItsErrorsUnchanged)
{
    SnapshotModeWorld world(SnapshotMode::singleSnapshot);
    FsEntry answer;
    answer.name = "from the child";
    world.SetChildResult("GetEntry", answer);
    EXPECT_EQ(world.Call(0, &FileSystem::GetEntry, path("/docs"), GetFlags::Type{}).name,
              "from the child");

    world.childLog->failing.insert("ReadDir");
    try
    {
        world.Call(0, &FileSystem::ReadDir, path("/docs"));
        FAIL() << "the child's failure was swallowed";
    }
    catch (const InvalidStateException& error)
    {
        EXPECT_EQ(PlainWhat(error), "ReadDir refused");
    }

    // The caller's own records are filled, not copies of them.
    FsEntry entry;
    FileMetadata metadata;
    world.Call(0, &FileSystemInternal::FillOsAttributes, &entry);
    EXPECT_EQ(entry.size, 42u);
    entry.size = 0;
    world.Call(0, &FileSystemInternal::FillMetadata, &entry);
    EXPECT_EQ(entry.size, 42u);
    world.Call(0, &FileSystemInternal::GetFileMetadata, FileId::Nil(), &metadata);
    EXPECT_EQ(metadata.size, 42u);
}

TEST(SnapshotModeOperationsTest, ByteRangeLocksAreGrantedWithoutLocking)
{
    SnapshotModeWorld world(SnapshotMode::singleSnapshot);
    LockFileParams lock;
    EXPECT_TRUE(world.Call(0, &FileSystem::LockByteRange, lock));
    EXPECT_TRUE(world.Call(0, &FileSystem::LockByteRange, lock));
    world.Call(0, &FileSystem::UnlockByteRange, UnlockFileParams());
    EXPECT_TRUE(world.childLog->entries.empty());
}

TEST(SnapshotModeOperationsTest, OpenWithTheCreateFlagIsRefusedEvenOnTheRoot)
{
    for (const bool synced : {true, false})
    {
        SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.synced = synced});
        for (const char* spelling : {"/", "/new"})
        {
            SCOPED_TRACE(std::string(spelling) + (synced ? " available" : " unavailable"));
            try
            {
                world.Call(0, &FileSystem::Open, path(spelling), DesiredAccess::Read,
                           FileSystem::LockingOptions(), true);
                ADD_FAILURE() << "opened with the create flag";
            }
            catch (const CannotCreateEntryException& error)
            {
                EXPECT_EQ(PlainWhat(error), "Cannot create an item in snapshot mode.");
            }
        }
        EXPECT_TRUE(world.childLog->entries.empty());
    }
}

TEST(SnapshotModeOperationsTest, EntriesStateChecksEachPathAndSurvivesAFailingOne)
{
    SnapshotModeWorld world(SnapshotMode::singleSnapshot);
    world.childLog->failing.insert("IsExternalFile(/b)");
    // Every check answers true but the failing one.
    world.SetChildResult("IsExternalFile", true);
    const std::vector<FsEntryState> states =
        world.Call(0, &FileSystemExtended::GetEntriesState,
                   std::vector<path>{path("/a"), path("/b"), path("/c")});
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[0].isExternal);
    EXPECT_FALSE(states[1].isExternal);
    EXPECT_TRUE(states[2].isExternal);
    EXPECT_FALSE(states[0].isDirty);
    EXPECT_EQ(world.childLog->Calls(),
              (std::vector<std::string>{"IsExternalFile(/a)", "IsExternalFile(/b)",
                                        "IsExternalFile(/c)"}));
}
