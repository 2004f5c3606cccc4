#pragma once

// The "FileSystem" actor of a filespace linked on a snapshot (mode 1, singleSnapshot) or on all
// its snapshots (mode 2, allSnapshots). It reads nothing itself: it hosts one child that does the
// work ("SingleSnapshotFileSystem", a FileSystemActor over the snapshot id of the context, or
// "AllSnapshotsFileSystem", the virtual tree of every snapshot) and stands in front of it as a
// gatekeeper. Reading operations are forwarded to the child at the priority of the call being
// served; whatever would change the filespace, pin or pre-hydrate, prepare file locks or hand out
// a direct link is refused with a fixed exception and never reaches the child; byte-range locks
// are granted without locking anything.
//
// In singleSnapshot mode it follows the snapshot through the metadata store's snapshot
// notifications: until the snapshot's data are synchronised to this client it shows only an
// empty root directory (the root-only view), and when the snapshot is deleted it shows the
// root-only view again and asks once per process for the process to end.
//
// Concurrency: one message at a time on the actor's fiber; a forwarded call suspends it until the
// child answers. Nothing is locked.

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
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotActorProvider.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/SnapshotObserver.h"
#include "Metadata/DirReaderBase.h"
#include "Metadata/FileAttributeRecords.h"

#include <cstdint>
#include <memory>
#include <vector>

class NodeKvHelper;

// The snapshot mode of a linked filespace, carried in FileSystemContext::snapshotMode; the names
// are also the texts under which the daemon reports the mode.
enum class SnapshotMode : std::uint8_t
{
    live = 0,
    singleSnapshot = 1,
    allSnapshots = 2,
};

class SnapshotModeFileSystemActor
    : public CallableActor<FileSystem, FileSystemControl, Auth::AccessChangeObserver,
                           FileSystemExtended, FileSystemInternal, SnapshotObserver,
                           Config::Configurable, SnapshotActorProvider>
{
public:
    using path = boost::filesystem::path;

    static constexpr const char* SingleSnapshotChildName = "SingleSnapshotFileSystem";
    static constexpr const char* AllSnapshotsChildName = "AllSnapshotsFileSystem";
    // The Unix mode of the root directory of the root-only view (octal 40755).
    static constexpr std::uint32_t RootUnixMode = 16877;

    // Copies the inputs and does nothing else: no child exists and nothing is registered before
    // OnStart. The file-store builder is handed on to the all-snapshots child only.
    SnapshotModeFileSystemActor(const FileSystemContext& context, const FileSystemParams& params,
                                const FileStoreBuilder& fileStoreBuilder,
                                const ShareAccessList& shares);
    ~SnapshotModeFileSystemActor() override;

    // From filespace version 4 on: registers the procedures "GetEntryInfo" and "ReadDir", the
    // request builders and the prefetchers on the metadata store; then registers with
    // "ClientConfigManager" for "FileSystem", creates the child with the settings it answered
    // and, in singleSnapshot mode, registers for the snapshot notifications. Throws
    // InvalidStateException "Snapshot with ID <id> doesn't exist!" when the metadata store does
    // not list the served snapshot, and whatever a step throws; later steps are skipped and what
    // was registered stays registered.
    void OnStart() override;
    // Removes the snapshot handler it registered (singleSnapshot mode), then stops the child.
    void StopChildren() override;

    // The root-only view's records: the root directory's entry (snapshot id -1, the process's
    // owner, mode 40755) and a handle on it that takes the next process-wide handle number.
    static FsEntry MakeRootEntry();
    static FileHandle MakeRootHandle(std::uint32_t snapshotId);

    // ----- FileSystem -----
    FsEntry GetEntry(const path& entryPath, GetFlags::Type flags) override;
    FsEntry GetEntryById(const FileContext& context) override;
    FileHandle Create(const path& filePath, const LockingOptions& locking) override;
    FileHandle Open(const path& filePath, DesiredAccess::Type access, const LockingOptions& locking,
                    bool createIfMissing) override;
    std::size_t Read(const FileContext& context, BasicMutableBuffer* buffer,
                     std::uint64_t offset) override;
    void Write(const FileContext& context, MemRange data, std::uint64_t offset) override;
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
    void Flush(const FileHandle& handle) override;
    PinningOutcome Pin(const path& entryPath) override;
    PinningOutcome Unpin(const path& entryPath) override;
    bool IsPinned(const path& entryPath) override;
    std::vector<FileId> GetPinnedRootIds() override;
    PreHydrationOutcome PreHydrate(const path& entryPath) override;
    // Forwarded; after the child's success in singleSnapshot mode the wait for the snapshot
    // ends (OnSnapshotSynced).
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
    // Forwarded in singleSnapshot mode; in allSnapshots mode accepted and nothing registered.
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
    // One state per path, every field cleared but the external-file flag, which is this actor's
    // own IsExternalFile; a path whose check fails gets false, and the failure is only logged.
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
    // The pointer itself travels to the child, which fills the caller's record.
    bool GetFileMetadata(const FileId& id, FileMetadata* out) const override;
    void FillOsAttributes(FsEntry* entry) const override;
    bool FillMetadata(FsEntry* entry) const override;

    // ----- SnapshotObserver -----
    // Entries of other snapshots are ignored. The served snapshot "valid" and synced ends the
    // wait; in any state but "valid" it was deleted: the root-only view begins and the process is
    // asked (once per process) to end.
    void OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry) override;

    // ----- Config::Configurable: each forwarded -----
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // ----- SnapshotActorProvider: forwarded -----
    ActorRef GetFSActor(std::uint32_t snapshotId) override;

protected:
    // The child for the context's mode, built with the settings "ClientConfigManager" answered;
    // null for a mode that has none. Tests put a recording child in its place.
    virtual std::unique_ptr<Actor> MakeChild(const Config::SettingList& settings) const;

    bool IsSnapshotUnavailable() const { return snapshotUnavailable; }

private:
    SnapshotMode Mode() const { return static_cast<SnapshotMode>(context.snapshotMode); }
    // The all-snapshots tree over the copies of the inputs and the settings.
    std::unique_ptr<Actor> MakeAllSnapshotsChild(const Config::SettingList& settings) const;

    void RegisterProcedures();
    void RegisterRequestBuilders();
    void RegisterSnapshotObserver();
    bool IsSingleSnapshotSynced(const SnapshotObservable::SnapshotEntries& entries) const;
    void OnSnapshotSynced();
    void DeregisterSnapshotObserver();
    std::shared_ptr<SnapshotObservable::SnapshotHandler> MakeSnapshotHandler() const;

    // The awaited call of the same operation on the child, at the current priority.
    template <typename Method, typename... Args>
    auto Forward(Method method, Args&&... args) const;

    ActorRef childActor;
    FileSystemContext context;
    FileSystemParams params;
    FileStoreBuilder fileStoreBuilder;
    ShareAccessList shares;
    std::shared_ptr<NodeKvHelper> nodeKvHelper;
    bool snapshotUnavailable = false;
};
