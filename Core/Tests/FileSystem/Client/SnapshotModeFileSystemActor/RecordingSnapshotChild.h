/*
 * Serves the client file system's interfaces by funnelling the calls into one private template,
 * Answer, which records the operation, lets the log fail it and then looks up the result. A test
 * shares the log with the child and sets results before it sends calls; most arguments are
 * dropped. A base class chosen by a template flag decides whether the provider interface is
 * present, and hands its one call back down to the child so that it passes through the same
 * funnel.
 */
#pragma once

// A recording stand-in for the child of the snapshot-mode actor. Every operation it serves writes
// its name to the shared log with the priority it is served at (IsExternalFile adds its path:
// "IsExternalFile(/a)"), throws when the log lists that entry as failing, and answers the value a
// test set for the name, or a default one. The three operations that take the caller's record
// fill it (size 42), so a test can see the record was the caller's own.
//
// ServesProvider false: it serves what a FileSystemActor serves of the eight interfaces, that is
// all but SnapshotActorProvider, whose calls then fail as unknown ones do.

#include "Actors/CallableActor.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotActorProvider.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "Metadata/DirReaderBase.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/FileMetadata.h"
#include "Support/FileSystem/CallLog.h"

#include <any>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// The form used when ServesProvider is false: the actor gets the interfaces without the provider.
// Recorder matters to the other form alone and is a parameter here so that both are named the same
// way.
template <bool ServesProvider, typename Recorder>
class RecordingChildBase
    : public CallableActor<FileSystem, FileSystemControl, Auth::AccessChangeObserver,
                           FileSystemExtended, FileSystemInternal, Config::Configurable>
{};

// The provider's one call, recorded by the child like the others.
template <typename Recorder>
class RecordingChildBase<true, Recorder>
    : public CallableActor<FileSystem, FileSystemControl, Auth::AccessChangeObserver,
                           FileSystemExtended, FileSystemInternal, Config::Configurable,
                           SnapshotActorProvider>
{
public:
    // Overridden here and not in the child, because the child is one template for both forms:
    // without the provider interface there is no virtual function to override, and the keyword
    // would not compile. The number passed in is not recorded, so calls with different numbers
    // leave the same entry.
    ActorRef GetFSActor(std::uint32_t) override
    {
        // The cast is valid because Recorder is the class that derives from this base; naming an
        // unrelated class as Recorder would break that.
        return static_cast<Recorder&>(*this).RecordProviderCall();
    }
};

// Passes itself to its base as Recorder, which is how the base reaches RecordProviderCall. Since
// the base depends on the template flag, inherited members need this-> in front, as in Answer.
template <bool ServesProvider>
class RecordingSnapshotChildT final
    : public RecordingChildBase<ServesProvider, RecordingSnapshotChildT<ServesProvider>>
{
public:
    using path = boost::filesystem::path;
    using LockingOptions = FileSystem::LockingOptions;
    using SyncDirection = FileSystem::SyncDirection;

    // The test keeps its own pointer to the log and reads the entries through it. The log must not
    // be null, because Answer writes to it on each call.
    explicit RecordingSnapshotChildT(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    // The answers by operation name; a value of another type than the result fails the call.
    std::map<std::string, std::any> results;

    // The path and the flags are not recorded: a test sees that GetEntry was called and at which
    // priority, not for which path.
    FsEntry GetEntry(const path&, GetFlags::Type) override { return Answer<FsEntry>("GetEntry"); }
    FsEntry GetEntryById(const FileContext&) override { return Answer<FsEntry>("GetEntryById"); }
    FileHandle Create(const path&, const LockingOptions&) override
    {
        return Answer<FileHandle>("Create");
    }
    FileHandle Open(const path&, DesiredAccess::Type, const LockingOptions&, bool) override
    {
        return Answer<FileHandle>("Open");
    }
    // The buffer is left untouched. A result of 5 set for Read reports five bytes without any
    // being written, so a test cannot draw on the buffer's content.
    std::size_t Read(const FileContext&, BasicMutableBuffer*, std::uint64_t) override
    {
        return Answer<std::size_t>("Read");
    }
    // With void there is no result to look up, so a value set under such a name has no effect; a
    // failure can still be set through the log.
    void Write(const FileContext&, MemRange, std::uint64_t) override { Answer<void>("Write"); }
    void Close(const FileHandle&) override { Answer<void>("Close"); }
    FileHandle CreateLink(const path&, const path&) override
    {
        return Answer<FileHandle>("CreateLink");
    }
    path ReadLink(const path&) override { return Answer<path>("ReadLink"); }
    void SetEndOfFile(const path&, std::uint64_t) override { Answer<void>("SetEndOfFile"); }
    void SetEndOfFileById(const FileContext&, std::uint64_t) override
    {
        Answer<void>("SetEndOfFileById");
    }
    DeleteOutcome Delete(const path&) override { return Answer<DeleteOutcome>("Delete"); }
    void ValidateDelete(const path&, const FileId&) override { Answer<void>("ValidateDelete"); }
    MoveOutcome Move(const path&, const path&, bool) override
    {
        return Answer<MoveOutcome>("Move");
    }
    FileHandle CreateDir(const path&) override { return Answer<FileHandle>("CreateDir"); }
    DeleteOutcome DeleteDir(const path&) override { return Answer<DeleteOutcome>("DeleteDir"); }
    std::vector<FsEntry> ReadDir(const path&) override
    {
        return Answer<std::vector<FsEntry>>("ReadDir");
    }
    ReadDirResult ReadDirPartial(const path&, Tuple, std::uint64_t) override
    {
        return Answer<ReadDirResult>("ReadDirPartial");
    }
    bool IsDirEmpty(const path&) override { return Answer<bool>("IsDirEmpty"); }
    bool FileExists(const path&) override { return Answer<bool>("FileExists"); }
    bool DirExists(const path&) override { return Answer<bool>("DirExists"); }
    ListAttrResult ListAttributes(const path&) override
    {
        return Answer<ListAttrResult>("ListAttributes");
    }
    ListAttrResult ListAttributesById(const FileContext&) override
    {
        return Answer<ListAttrResult>("ListAttributesById");
    }
    GetAttrOutcome GetAttribute(const path&, const GetAttrParams&, MutableBuffer*) override
    {
        return Answer<GetAttrOutcome>("GetAttribute");
    }
    SetAttrResult SetAttribute(const path&, const SetAttrParams&, MemRange) override
    {
        return Answer<SetAttrResult>("SetAttribute");
    }
    void ValidateRemoveAttribute(const path&) override { Answer<void>("ValidateRemoveAttribute"); }
    RemoveAttrOutcome RemoveAttribute(const path&, const std::string&) override
    {
        return Answer<RemoveAttrOutcome>("RemoveAttribute");
    }
    FsSize GetSize() override { return Answer<FsSize>("GetSize"); }
    FsLimits GetLimits() override { return Answer<FsLimits>("GetLimits"); }
    FileSystemParams GetParams() override { return Answer<FileSystemParams>("GetParams"); }
    FsStats GetStatistics() override { return Answer<FsStats>("GetStatistics"); }
    void FlushAll() override { Answer<void>("FlushAll"); }
    void Flush(const FileHandle&) override { Answer<void>("Flush"); }
    PinningOutcome Pin(const path&) override { return Answer<PinningOutcome>("Pin"); }
    PinningOutcome Unpin(const path&) override { return Answer<PinningOutcome>("Unpin"); }
    bool IsPinned(const path&) override { return Answer<bool>("IsPinned"); }
    std::vector<FileId> GetPinnedRootIds() override
    {
        return Answer<std::vector<FileId>>("GetPinnedRootIds");
    }
    PreHydrationOutcome PreHydrate(const path&) override
    {
        return Answer<PreHydrationOutcome>("PreHydrate");
    }
    // Made to fail through the log, this keeps the snapshot-mode actor waiting in the lifecycle
    // tests; a normal return ends the wait.
    void SyncAll() override { Answer<void>("SyncAll"); }
    void Sync(const std::vector<FileId>&) override { Answer<void>("Sync"); }
    void SyncFolder(const FileId&, SyncDirection) override { Answer<void>("SyncFolder"); }
    bool LockByteRange(const LockFileParams&) override { return Answer<bool>("LockByteRange"); }
    void UnlockByteRange(const UnlockFileParams&) override { Answer<void>("UnlockByteRange"); }
    void SetUpdateTime(const path&, std::uint64_t) override { Answer<void>("SetUpdateTime"); }
    void SetUpdateTimeById(const FileContext&, std::uint64_t) override
    {
        Answer<void>("SetUpdateTimeById");
    }
    void SetUnixOwner(const path&, const UnixPermissions::Owner&) override
    {
        Answer<void>("SetUnixOwner");
    }
    void SetUnixMode(const path&, std::uint32_t) override { Answer<void>("SetUnixMode"); }
    void SetUnixModeById(const FileId&, std::uint32_t) override { Answer<void>("SetUnixModeById"); }
    void SuspendSync() override { Answer<void>("SuspendSync"); }
    void ResumeSync() override { Answer<void>("ResumeSync"); }
    FileSystemPerformance GetPerformance() override
    {
        return Answer<FileSystemPerformance>("GetPerformance");
    }

    ShareAccess::Access GetAccessData(const FileId&) const override
    {
        return Answer<ShareAccess::Access>("GetAccessData");
    }
    void ShareGranted(const FileId&, const boost::uuids::uuid&) override
    {
        Answer<void>("ShareGranted");
    }
    void ShareRevoked(const FileId&, const boost::uuids::uuid&, bool) override
    {
        Answer<void>("ShareRevoked");
    }
    void SetCacheRunning(bool) override { Answer<void>("SetCacheRunning"); }
    MountOptions GetMountOptions() const override
    {
        return Answer<MountOptions>("GetMountOptions");
    }
    void OnRootPointSet(const std::string&) override { Answer<void>("OnRootPointSet"); }
    void OnMounted(const MountOptions&) override { Answer<void>("OnMounted"); }
    void OnUnmounted(const std::optional<MountError>&) override { Answer<void>("OnUnmounted"); }
    void SetObjectStoreConnected(bool) override { Answer<void>("SetObjectStoreConnected"); }
    bool IsObjectStoreConnected() const override { return Answer<bool>("IsObjectStoreConnected"); }
    bool IsVirtualRoot() const override { return Answer<bool>("IsVirtualRoot"); }
    void PurgeSubtree(const path&) override { Answer<void>("PurgeSubtree"); }
    void PurgeSubtreeById(const FileId&, const FileId&) override
    {
        Answer<void>("PurgeSubtreeById");
    }
    // The handler is dropped, so this child reports no root point change, and the matching
    // deregistration has nothing to remove.
    void RegisterRootPointObserver(const RootPointChangedEvent::Handler&) override
    {
        Answer<void>("RegisterRootPointObserver");
    }
    void DeregisterRootPointObserver(const RootPointChangedEvent::Handler&) override
    {
        Answer<void>("DeregisterRootPointObserver");
    }
    void InitPinningManager(ActorRefWeak) override { Answer<void>("InitPinningManager"); }
    void InitPreHydrationManager(ActorRefWeak) override { Answer<void>("InitPreHydrationManager"); }

    void OnAccessChanged(std::vector<ShareAccess>) override { Answer<void>("OnAccessChanged"); }

    path GetEntryPath(const FileId&, std::uint32_t) override
    {
        return Answer<path>("GetEntryPath");
    }
    bool IsInSubtree(const FileId&, const FileId&) override { return Answer<bool>("IsInSubtree"); }
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext&) override
    {
        return Answer<FsEntry>("GetEntryByIdOptionallyDecrypted");
    }
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams&) override
    {
        return Answer<FsEntry>("GetEntryWithParentIdHint");
    }
    // One answer serves the whole call: the number of states is what the test set, not the number
    // of paths asked for, and none by default.
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>&) override
    {
        return Answer<std::vector<FsEntryState>>("GetEntriesState");
    }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override
    {
        return Answer<std::vector<PinnedEntryInfo>>("GetPinnedRootsInfo");
    }
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override
    {
        return Answer<std::vector<PreHydrationEntryInfo>>("GetPreHydrationRoots");
    }
    FsEntryState::RemoteData GetRemoteUploadState(const path&) override
    {
        return Answer<FsEntryState::RemoteData>("GetRemoteUploadState");
    }
    std::string GetDirectLink(const path&, std::int32_t) override
    {
        return Answer<std::string>("GetDirectLink");
    }
    // The path goes into the log entry but not into the result's key: the entries read
    // IsExternalFile(/a) and IsExternalFile(/b), while both calls are answered from
    // IsExternalFile. To fail one path, the log must list the entry with that path. generic_string
    // writes forward slashes on Windows too, so the entry text is the same there.
    bool IsExternalFile(const path& filePath, std::uint32_t) override
    {
        return Answer<bool>("IsExternalFile", "(" + filePath.generic_string() + ")");
    }

    FileId GetEntryId(const path&, bool) override { return Answer<FileId>("GetEntryId"); }
    FsEntry::Type GetEntryType(const path&, bool) override
    {
        return Answer<FsEntry::Type>("GetEntryType");
    }
    FileId GetEntryParentId(const FileId&, std::uint32_t) override
    {
        return Answer<FileId>("GetEntryParentId");
    }
    PreloadDirEntriesResult ReadDirForPinning(const FileId&, std::uint32_t) override
    {
        return Answer<PreloadDirEntriesResult>("ReadDirForPinning");
    }
    std::vector<FileId> ReadDirForPrefetch(const FileId&, std::uint32_t, std::uint32_t) override
    {
        return Answer<std::vector<FileId>>("ReadDirForPrefetch");
    }
    FsEntryResult GetEncryptedEntry(const FileId&, std::uint32_t) override
    {
        return Answer<FsEntryResult>("GetEncryptedEntry");
    }
    std::vector<FileId> ListLockableSiblings(const FileId&) override
    {
        return Answer<std::vector<FileId>>("ListLockableSiblings");
    }
    // The count is ignored: asking for 3 ids returns an empty list unless the test sets one of the
    // right length.
    std::vector<FileId> GenerateFutureFileIds(std::uint64_t) override
    {
        return Answer<std::vector<FileId>>("GenerateFutureFileIds");
    }
    void ImposePullDataBarrier(const std::vector<FileId>&) override
    {
        Answer<void>("ImposePullDataBarrier");
    }
    // The record is written before the call is logged, so it holds 42 even when the log makes the
    // call fail. out must point to a record. The returned value is independent of it: false unless
    // the test sets true.
    bool GetFileMetadata(const FileId&, FileMetadata* out) const override
    {
        out->size = 42;
        return Answer<bool>("GetFileMetadata");
    }
    void FillOsAttributes(FsEntry* entry) const override
    {
        entry->size = 42;
        Answer<void>("FillOsAttributes");
    }
    bool FillMetadata(FsEntry* entry) const override
    {
        entry->size = 42;
        return Answer<bool>("FillMetadata");
    }

    void Reconfigure(const Config::SettingList&) override { Answer<void>("Reconfigure"); }
    Config::EffectiveConfigMap GetEffectiveConfig() const override
    {
        return Answer<Config::EffectiveConfigMap>("GetEffectiveConfig");
    }
    Config::ConfigApplyStatusList GetConfigStatus() const override
    {
        return Answer<Config::ConfigApplyStatusList>("GetConfigStatus");
    }

    // Public because the base class calls it. The entry carries the interface's name, GetFSActor,
    // so a test sets the answer and the failure under that name.
    ActorRef RecordProviderCall() { return Answer<ActorRef>("GetFSActor"); }

private:
    // T has to be named by the caller, as the arguments do not reveal it, and must match the
    // stored type exactly: an int 5 set for Read throws std::bad_any_cast, because that call asks
    // for std::size_t, while std::size_t{5} is returned.
    template <typename T>
    T Answer(const std::string& op, const std::string& detail = "") const
    {
        // Runs before the lookup, so a call whose stored value has the wrong type is recorded all
        // the same. The priority is read here, while the call is being served.
        log->Record(op + detail, this->GetCurrentPriority());
        // For void the block is discarded at compile time, since std::any_cast<void> would not
        // compile. The function then ends without a return, which is allowed for void.
        if constexpr (!std::is_void_v<T>)
        {
            const auto found = results.find(op);
            // A missing entry gives a value-initialised T: 0 for a count, false for a bool, an
            // empty list. A stored value is copied out and stays in the map, so repeated calls get
            // the same answer until the test changes it.
            return found == results.end() ? T() : std::any_cast<T>(found->second);
        }
    }

    std::shared_ptr<CallLog> log;
};

using RecordingSnapshotChild = RecordingSnapshotChildT<false>;
using RecordingAllSnapshotsChild = RecordingSnapshotChildT<true>;
