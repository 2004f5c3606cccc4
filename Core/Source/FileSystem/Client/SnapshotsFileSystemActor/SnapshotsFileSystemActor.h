#pragma once

// The "AllSnapshotsFileSystem" actor: a read-only file system whose root lists every fully synced
// snapshot of the filespace as a directory, each served below it by a file-system actor of its
// own ("FileSystemActor<id>", over a file store "FileStoreActor<id>"), created on first use and
// kept until this actor stops. It serves the same interfaces as the normal file-system actor, so
// the facade and the layers above need no special case; the snapshot-mode front creates it as
// its only child in the all-snapshots mode and forwards every file-system call to it.
//
// Paths are split into a snapshot directory name and the path inside that snapshot; names are
// matched without regard to letter case. Every call forwarded to a snapshot's actor goes at the
// priority of the call being served; the calls to the metadata store made on this actor's own
// account (its key-store view) go at priority 0.
//
// Concurrency: one message at a time on its host's fiber; a forward suspends the fiber until the
// answer arrives. No member is locked.

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/FileSystemClientParams.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Client/Interfaces/FileSystemPerformance.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotActorProvider.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/SnapshotObserver.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Metadata/DirReaderBase.h"
#include "Metadata/FileAttributeRecords.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SnapshotsFileSystemActor
    : public CallableActor<FileSystem, FileSystemControl, Auth::AccessChangeObserver,
                           FileSystemExtended, FileSystemInternal, MetaStoreObserver,
                           SnapshotObserver, Config::Configurable, StaleMetadataObserver,
                           SnapshotActorProvider>,
      public TupleKeyStore
{
public:
    using path = boost::filesystem::path;

    // Builds the file-system actor of one snapshot from that snapshot's context (its snapshot id,
    // its own file store and a SubdirHostOS), the filespace's params, the current shares and the
    // settings. Must not return null.
    using SnapshotFileSystemBuilder =
        std::function<std::unique_ptr<Actor>(const FileSystemContext&, const FileSystemParams&,
                                             const ShareAccessList&, const Config::SettingList&)>;

    // The live view's id: no snapshot has it, and asking for its actor here is refused.
    static constexpr std::uint32_t CurrentView = FileSystemContext::LiveSnapshot;

    // What the actor knows of one listed snapshot: the record it was listed from and the entry of
    // its directory under the virtual root.
    struct SnapshotContext
    {
        SnapshotInfo snapshot;
        FsEntry entry;
    };

    // Copies the inputs and fills the mount options from the settings of section "FileSystem";
    // sends nothing. `snapshotBuilder` empty: each snapshot is served by a FileSystemActor.
    SnapshotsFileSystemActor(const FileSystemContext& context, const FileSystemParams& params,
                             const FileStoreBuilder& fileStoreBuilder,
                             const ShareAccessList& shares, const Config::SettingList& settings,
                             SnapshotFileSystemBuilder snapshotBuilder = {});

    // The directory name of a snapshot: "Snapshot <id>", then a blank and its name when it has
    // one, with '/', NUL and the other control characters of the name replaced by '_' (a '/'
    // would split the name into two path components and leave the snapshot unreachable).
    static std::string MakeDirectoryName(std::uint32_t snapshotId, const std::string& name);

    // Splits a path (lower-cased, normalised) into the snapshot directory name and the path
    // inside the snapshot: "" gives two empty parts, "/" gives "/" and an empty inner path.
    static std::pair<path, path> SplitPath(const path& fullPath);

    // ----- Own operations the interfaces use -----
    // A copy of the snapshot directory's entry. Throws InvalidPathException for an id that is
    // not listed.
    FsEntry GetSnapshotEntry(std::uint32_t snapshotId) const;
    // The listed snapshot of a directory name (any letter case). Throws InvalidPathException.
    const SnapshotContext& GetSnapshotContext(const path& dirName) const;
    // The snapshot's file-system actor, created on first use. An existing actor is found by its
    // name before the tables are consulted, so a snapshot removed while one of its files is open
    // keeps serving that file. Throws InvalidArgumentException "Cannot get current view actor
    // while in all snapshots mode." for CurrentView, InvalidPathException for an unlisted
    // snapshot without an actor, and what building the actor throws.
    ActorRef GetFSActor(std::uint32_t snapshotId) override;
    // The actor of a directory name. Throws InvalidPathException for a name that is not listed.
    ActorRef GetFSActor(const path& dirName);
    // The snapshot's file-store actor, created through the file-store builder on first use.
    ActorRef GetFileStoreActor(std::uint32_t snapshotId);

    // ----- Actor hooks -----
    // Registers for stale-metadata and snapshot events and lists the snapshots.
    void OnStart() override;
    // Flushes the metadata store (a failure is logged and the stop goes on), deregisters from
    // the snapshot and stale-metadata events, then stops the children.
    void StopChildren() override;

    // ----- FileSystem -----
    FsEntry GetEntry(const path& entryPath, GetFlags::Type flags) override;
    FsEntry GetEntryById(const FileContext& context) override;
    FileHandle Create(const path& filePath, const LockingOptions& locking) override;
    FileHandle Open(const path& filePath, DesiredAccess::Type access, const LockingOptions& locking,
                    bool createIfMissing) override;
    std::size_t Read(const FileContext& context, BasicMutableBuffer* buffer,
                     std::uint64_t offset) override;
    void Write(const FileContext& context, MemRange data, std::uint64_t offset) override;
    // A handle that a snapshot's actor opened is closed by that actor; the root's and the
    // snapshot directories' handles need nothing.
    void Close(const FileHandle& handle) override;
    FileHandle CreateLink(const path& targetPath, const path& linkPath) override;
    path ReadLink(const path& linkPath) override;
    void SetEndOfFile(const path& filePath, std::uint64_t size) override;
    void SetEndOfFileById(const FileContext& context, std::uint64_t size) override;
    DeleteOutcome Delete(const path& entryPath) override;
    void ValidateDelete(const path& entryPath, const FileId& id) override;
    MoveOutcome Move(const path& sourcePath, const path& destinationPath, bool overwrite) override;
    FileHandle CreateDir(const path& dirPath) override;
    DeleteOutcome DeleteDir(const path& dirPath) override;
    std::vector<FsEntry> ReadDir(const path& dirPath) override;
    ReadDirResult ReadDirPartial(const path& dirPath, Tuple continuation,
                                 std::uint64_t maxCount) override;
    bool IsDirEmpty(const path& dirPath) override;
    bool FileExists(const path& filePath) override;
    bool DirExists(const path& dirPath) override;
    ListAttrResult ListAttributes(const path& entryPath) override;
    ListAttrResult ListAttributesById(const FileContext& context) override;
    GetAttrOutcome GetAttribute(const path& entryPath, const GetAttrParams& params,
                                MutableBuffer* value) override;
    SetAttrResult SetAttribute(const path& entryPath, const SetAttrParams& params,
                               MemRange value) override;
    void ValidateRemoveAttribute(const path& entryPath) override;
    RemoveAttrOutcome RemoveAttribute(const path& entryPath, const std::string& name) override;
    FsSize GetSize() override;
    FsLimits GetLimits() override;
    FileSystemParams GetParams() override;
    FsStats GetStatistics() override;
    void FlushAll() override;
    // Forwarded like Close.
    void Flush(const FileHandle& handle) override;
    PinningOutcome Pin(const path& entryPath) override;
    PinningOutcome Unpin(const path& entryPath) override;
    bool IsPinned(const path& entryPath) override;
    std::vector<FileId> GetPinnedRootIds() override;
    PreHydrationOutcome PreHydrate(const path& entryPath) override;
    void SyncAll() override;
    void Sync(const std::vector<FileId>& ids) override;
    void SyncFolder(const FileId& folderId, SyncDirection direction) override;
    bool LockByteRange(const LockFileParams& params) override;
    void UnlockByteRange(const UnlockFileParams& params) override;
    void SetUpdateTime(const path& entryPath, std::uint64_t time) override;
    void SetUpdateTimeById(const FileContext& context, std::uint64_t time) override;
    void SetUnixOwner(const path& entryPath, const UnixPermissions::Owner& owner) override;
    void SetUnixMode(const path& entryPath, std::uint32_t mode) override;
    void SetUnixModeById(const FileId& id, std::uint32_t mode) override;
    void SuspendSync() override;
    void ResumeSync() override;
    FileSystemPerformance GetPerformance() override;

    // ----- FileSystemControl -----
    ShareAccess::Access GetAccessData(const FileId& id) const override;
    void ShareGranted(const FileId& id, const boost::uuids::uuid& userId) override;
    void ShareRevoked(const FileId& id, const boost::uuids::uuid& userId, bool revoked) override;
    void SetCacheRunning(bool running) override;
    MountOptions GetMountOptions() const override;
    void OnRootPointSet(const std::string& rootPoint) override;
    void OnMounted(const MountOptions& options) override;
    void OnUnmounted(const std::optional<MountError>& error) override;
    void SetObjectStoreConnected(bool connected) override;
    bool IsObjectStoreConnected() const override;
    bool IsVirtualRoot() const override;
    void PurgeSubtree(const path& rootPath) override;
    void PurgeSubtreeById(const FileId& rootId, const FileId& parentId) override;
    void RegisterRootPointObserver(const RootPointChangedEvent::Handler& handler) override;
    void DeregisterRootPointObserver(const RootPointChangedEvent::Handler& handler) override;
    void InitPinningManager(ActorRefWeak pinningManager) override;
    void InitPreHydrationManager(ActorRefWeak preHydrationManager) override;

    // ----- Auth::AccessChangeObserver -----
    void OnAccessChanged(std::vector<ShareAccess> shares) override;

    // ----- FileSystemExtended -----
    path GetEntryPath(const FileId& id, std::uint32_t snapshotId) override;
    bool IsInSubtree(const FileId& id, const FileId& subtreeRootId) override;
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext& context) override;
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams& params) override;
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>& paths) override;
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override;
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override;
    FsEntryState::RemoteData GetRemoteUploadState(const path& filePath) override;
    std::string GetDirectLink(const path& entryPath, std::int32_t linkVersion) override;
    bool IsExternalFile(const path& filePath, std::uint32_t snapshotId) override;

    // ----- FileSystemInternal -----
    FileId GetEntryId(const path& entryPath, bool followLink) override;
    FsEntry::Type GetEntryType(const path& entryPath, bool followLink) override;
    FileId GetEntryParentId(const FileId& id, std::uint32_t snapshotId) override;
    PreloadDirEntriesResult ReadDirForPinning(const FileId& dirId,
                                              std::uint32_t snapshotId) override;
    std::vector<FileId> ReadDirForPrefetch(const FileId& dirId, std::uint32_t maxCount,
                                           std::uint32_t snapshotId) override;
    FsEntryResult GetEncryptedEntry(const FileId& id, std::uint32_t snapshotId) override;
    std::vector<FileId> ListLockableSiblings(const FileId& id) override;
    std::vector<FileId> GenerateFutureFileIds(std::uint64_t count) override;
    void ImposePullDataBarrier(const std::vector<FileId>& ids) override;
    bool GetFileMetadata(const FileId& id, FileMetadata* out) const override;
    void FillOsAttributes(FsEntry* entry) const override;
    bool FillMetadata(FsEntry* entry) const override;

    // ----- MetaStoreObserver, SnapshotObserver, StaleMetadataObserver -----
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;
    void OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry) override;
    void OnStaleMetadataDetected() override;
    void OnStaleMetadataInvalidated() override;

    // ----- Config::Configurable -----
    // Passes the settings to every listed snapshot's actor (creating it), without waiting; the
    // settings this actor builds new snapshot actors with stay as constructed.
    void Reconfigure(const Config::SettingList& settings) override;
    // The settings of the lowest listed snapshot's actor; empty when none is listed.
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // ----- TupleKeyStore, for code running inside this actor (never a method call) -----
    // Both throw AssertionFailedException: nothing is written in a snapshot.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    // The metadata store's iterator, asked at priority 0.
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    // Flushes the metadata store at priority 0.
    void Flush() override;

private:
    using SnapshotEntry = SnapshotObservable::SnapshotEntry;

    // The directory entry of a listed snapshot, or of the root for the root's id.
    FsEntry MakeRootEntry() const;
    FsEntry MakeDirectoryEntry(const SnapshotInfo& snapshot) const;

    void AddSnapshot(const SnapshotEntry& entry);
    void RemoveSnapshot(const SnapshotEntry& entry);
    void LoadSnapshots(const std::vector<SnapshotEntry>& entries);
    void ReloadSnapshots();
    std::shared_ptr<SnapshotObservable::SnapshotHandler> MakeSnapshotHandler() const;

    // The synchronisation now and the metadata flush that every Sync variant runs.
    void SynchronizeAndFlush();
    // The actor of the handle's snapshot for a handle one of them opened, else empty.
    ActorRef HandleOwner(const FileHandle& handle);

    // Forwards a path operation to the snapshot named by the path's first component, with the
    // path inside the snapshot in place of the path, at the current priority.
    template <typename Method, typename... Args>
    auto ForwardPath(const path& dirName, const path& innerPath, Method method, Args&&... args)
    {
        const ActorRef target = GetFSActor(dirName);
        return AwaitCall(GetCurrentPriority(), target, method, innerPath,
                         std::forward<Args>(args)...);
    }

    // Forwards a call unchanged to the snapshot's actor, at the current priority.
    template <typename Method, typename... Args>
    auto ForwardTo(std::uint32_t snapshotId, Method method, Args&&... args)
    {
        const ActorRef target = GetFSActor(snapshotId);
        return AwaitCall(GetCurrentPriority(), target, method, std::forward<Args>(args)...);
    }

    FileSystemContext context;
    ActorRef metaStore;
    ActorRef synchronizer;
    std::shared_ptr<HostOS> hostOs;
    FileSystemPerformance performance;
    bool objectStoreConnected = true;
    FileSystemParams params;
    FileStoreBuilder fileStoreBuilder;
    SnapshotFileSystemBuilder snapshotBuilder;
    // Lower-cased directory name to snapshot id.
    std::map<path, std::uint32_t> names;
    std::map<std::uint32_t, SnapshotContext> snapshots;
    ShareAccessList shares;
    Config::SettingList settings;
    FsSize size;
    FsLimits limits;
    MountOptions mountOptions;
    std::uint32_t staleMetadataRegistration = 0;
};
