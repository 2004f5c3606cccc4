#pragma once

// The "FileSystem" actor: the file system of one filespace. Every file-system call of the facade,
// the Python layer and the local REST handlers reaches it as a method call of one of the
// nineteen interfaces it serves. It is a coordinator: entries, attributes and layouts live in the
// metadata store and are handled through the file metadata managers it owns, file data lives in
// the file store; it keeps nothing of its own beyond caches.
//
// The constructor only builds objects (it sends no message); OnStart completes the actor (the
// helpers that need other actors, the settings and every registration with the services that
// call it back) and the stop undoes the registrations. The actor is itself the key store
// (TupleKeyStore) and procedure host (MetaStoreBase) of its metadata managers: their reads and
// writes pass through it to the metadata store, at priority 0.
//
// Concurrency: one message at a time on its host's fiber; a method that awaits another actor
// suspends, and further calls may be served meanwhile. No member is locked.

#include "Actors/ActorRef.h"
#include "Actors/AsyncMethodThrottler.h"
#include "Actors/CallableActor.h"
#include "Actors/MessagePriority.h"
#include "BlockStore/Cache/Interfaces/CacheObserver.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/Range.h"
#include "Common/Containers/LruCache.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/OptionalBoolean.h"
#include "ConfigManager/Setting.h"
#include "FileStore/FileStore/ConflictedCopies.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/AuditDirCryptoSettingParser.h"
#include "FileSystem/Client/EntryCreatorFromMetaTemplate.h"
#include "FileSystem/Client/FileMetadataTemplate/FileMetadataTemplateProviderBase.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemNotificationsControl.h"
#include "FileSystem/Client/FileSystemSelf.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Client/Interfaces/FileSystemPerformance.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/LockingExtensionsManager.h"
#include "FileSystem/Client/OsNotifier.h"
#include "FileSystem/Client/PendingConflictedCopies.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "FileSystem/Locking/FileLockingAuditBase.h"
#include "FileSystem/Locking/PrelockListGen.h"
#include "FileSystem/Pinning/PinningManager.h"
#include "FileSystem/Pinning/PinningPathManager.h"
#include "FileSystem/PreHydration/PreHydrationManager.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/Wrappers/WriteBatchFactoryCache.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/KeyStoreChangeProcessor.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "MetaStore/Common/MetaStoreEvictionObserver.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Metadata/DataStream/DataStreamReaderBase.h"
#include "Metadata/DataStream/DataStreamWriterBase.h"
#include "Metadata/FileSystemPrefetcherConfig.h"
#include "Metadata/FsManagerEntryKey.h"
#include "Metadata/MetadataObserver.h"
#include "Service/ServiceBase/HeartbeatObserver.h"

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class BasicTypesKvHelperBase;
class DirectLinkGenerator;
class DirtyPathsCache;
class ExternalFileSystemHelper;
class ExternalFilesCreator;
class FileAttributeKvHelperWrapper;
class FileAttributeManager;
class FileLayoutManagerBase;
class FileLockingAdapter;
class FileMetadataKvHelperBase;
class FileSystemAccessModeHelper;
class FileSystemHelper;
class FileSystemManagerBase;
class FsCryptoContext;
class FsEntryFinder;
class NodeKvHelper;
class PathManager;
class RawFileSystemManagerBase;
class SharesNotificationHandlerBase;
class SingleOperation;
struct SubtreeEntry;
class UnixFsPlatformHelper;
class UserActivityTracker;
class VersionFileIdGenerator;
namespace Auth {
struct LoginEnvironmentData;
} // namespace Auth
namespace ObjectLayout {
class LayoutKvHelperBase;
} // namespace ObjectLayout
namespace V3 {
class PathKvHelperWrapper;
} // namespace V3

class FileSystemActor
    : public CallableActor<
          FileSystem, FileSystemControl, FileSystemExtended, FileSystemInternal,
          FileSystemNotificationsControl, FileSystemSelf, Auth::AccessChangeObserver,
          Config::Configurable, MetaStoreObserver, BlockStore::CacheObserver, ResolutionStrategy,
          ConflictedCopies, StaleMetadataObserver, KeyStoreChangeProcessor,
          MetaStoreEvictionObserver, HeartbeatObserver, FileLockingAuditBase,
          FileMetadataTemplateProviderBase, EntryCreatorFromMetaTemplate, ExternalFiles>,
      public MetaStoreBase,
      public TupleKeyStore,
      public MetadataObserver,
      public OsNotifier::Owner
{
public:
    using path = boost::filesystem::path;
    using RemoteUpdatesThrottler =
        AsyncMethodThrottler<KeyStoreChangeProcessor, MetaStoreTransaction>;

    // The live view's snapshot id.
    static constexpr std::uint32_t LiveSnapshot = FileSystemContext::LiveSnapshot;
    // How often the path cache is thrown away.
    static constexpr std::int64_t PathCacheInvalidationMs = 30000;
    // The priority of file data, file sizes and the notices posted after a delete or a move.
    static constexpr MessagePriority DataPriority = 5;
    // The attempts of one pending copy in one run, and the pause before the next.
    static constexpr std::uint32_t ConflictedCopyAttempts = 30;
    static constexpr std::int64_t ConflictedCopyRetryMs = 1000;
    // The web application's address, under which it resolves the direct links of entries.
    static constexpr const char* DirectLinkBase = "https://app.zelto.io";

    // Builds every helper that needs no other actor, by the filespace version that the process's
    // filespace context knows; sends nothing. `initialSettings` empty: the settings are fetched
    // from the configuration manager at start; otherwise they are applied at start and nothing
    // is registered with the manager (the snapshot actors). The context's access mode is taken
    // as in force (a read-only filespace is served by FileSystemReadOnlyActor). Throws
    // AssertionFailedException "Querying the filespace version before it is known." while the
    // version is unknown (versions 3 and 4 get the managers of their own layouts),
    // InvalidStateException "Unknown FileSystemAccessMode" for an access mode
    // above 3, InvalidArgumentException for a context without a host, and what a helper's
    // construction throws; what was built is released.
    FileSystemActor(const FileSystemContext& context, const FileSystemParams& params,
                    const ShareAccessList& shares, const Config::SettingList& initialSettings);
    ~FileSystemActor() override;

    FileSystemActor(const FileSystemActor&) = delete;
    FileSystemActor& operator=(const FileSystemActor&) = delete;

    // The path index of the metadata store: backward records (2, child, 30, parent, name) made
    // from the forward records (2, parent, 40, name) of the process's filespace version.
    // Throws AssertionFailedException while the version is unknown.
    static MetaStoreIndexBuilder GetPathIndexFunc();

    // The eviction filter registered with the metadata cache: a range whose bounds hold a node's
    // own records (the helper's range test) or that begins with a forward directory-entry key.
    // Runs in the metadata store and holds its own share of the helper.
    static std::function<bool(const TupleRange&)>
    MakeEvictionFilter(std::shared_ptr<const NodeKvHelper> helper);

    // Sorts the entries by name in plain byte order (unsigned bytes; a name before every longer
    // name it begins), no case folding; not stable.
    void SortDirEntries(std::vector<FsEntry>* entries) const;
    // The names of the directory's children in the path manager's visiting order; nothing for
    // a path that does not resolve. REQUIRES: called on the actor's fiber.
    std::vector<std::string> ListDir(const path& dirPath);

    // ----- Actor hooks (start, stop and configuration) -----
    void OnStart() override;
    // Runs the stop steps (OnStop), then stops the children.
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
    // A copy of the helper's usage counters.
    FsSize GetSize() override;
    // A copy of the helper's limits (the limit settings).
    FsLimits GetLimits() override;
    // The parameters given to the constructor, unchanged.
    FileSystemParams GetParams() override;
    FsStats GetStatistics() override;
    void FlushAll() override;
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
    // Whether the object scheduler is connected to the object store; true on a new actor.
    bool IsObjectStoreConnected() const override;
    bool IsVirtualRoot() const override;
    void PurgeSubtree(const path& rootPath) override;
    void PurgeSubtreeById(const FileId& rootId, const FileId& parentId) override;
    void RegisterRootPointObserver(const RootPointChangedEvent::Handler& handler) override;
    void DeregisterRootPointObserver(const RootPointChangedEvent::Handler& handler) override;
    void InitPinningManager(ActorRefWeak pinningManager) override;
    void InitPreHydrationManager(ActorRefWeak preHydrationManager) override;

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

    // ----- FileSystemNotificationsControl -----
    void ProcessNotification(std::unique_ptr<FsNotification> notification) override;

    // ----- FileSystemSelf -----
    void OnEntryMoved(const FileSystemManagerBase::MoveEntryParams& params) override;
    void OnEntryDeleted(const FileId& id) override;
    void OnFsNotification(const FileId& id, FsNotificationType type) override;
    void OnShareMoved(const FileId& id, const FileId& oldParentId,
                      const FileId& newParentId) override;
    void OnShareEntryChanged(const FileId& id) override;
    // Clears the path cache (a failure is logged and swallowed) and schedules the next run
    // PathCacheInvalidationMs later, also after a failure.
    void InvalidatePathCache() override;
    // One pass over the pending copies (FileSystemActorConflictedCopies.cpp): each is carried
    // as far as it goes; one whose source is not in the store yet, or that failed, is tried
    // again later, at most ConflictedCopyAttempts times a run (the next start takes it up again).
    void CarryOnConflictedCopies() override;

    // ----- Auth::AccessChangeObserver -----
    void OnAccessChanged(std::vector<ShareAccess> shares) override;

    // ----- Config::Configurable -----
    // Applies the settings in order, by name alone (the section is not compared); unknown names
    // are ignored. An exception leaves the settings before it applied and those after it not.
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // ----- MetaStoreObserver -----
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;

    // ----- BlockStore::CacheObserver -----
    void OnFileDirty(const FileId& id) override;
    void OnFileClean(const FileId& id) override;
    void OnFileUnpinned(const FileId& id) override;
    void OnAllUnpinned() override;

    // ----- ResolutionStrategy -----
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // The filter of the file-system conflicts: forward directory-entry keys.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

    // ----- ConflictedCopies (FileSystemActorConflictedCopies.cpp) -----
    // Remembers the copy (PendingConflictedCopies) before it hands back the source's record, and
    // posts the pass that makes it. Throws IoException when the copy cannot be remembered.
    TransactionUpdates MakeConflictedCopy(const FileId& original, const Tuple& record) override;

    // ----- StaleMetadataObserver -----
    void OnStaleMetadataDetected() override;
    void OnStaleMetadataInvalidated() override;

    // ----- KeyStoreChangeProcessor -----
    void ProcessChanges(std::unique_ptr<MetaStoreTransaction> changes) override;

    // ----- MetaStoreEvictionObserver -----
    void OnRangeEvicted(TupleRange range) override;

    // ----- HeartbeatObserver -----
    void OnHeartbeatChanged(bool online) override;

    // ----- FileLockingAuditBase -----
    FileLockingAuditResult AuditFileLocks(ListLocksPolicy policy) override;

    // ----- FileMetadataTemplateProviderBase -----
    FileMetadataTemplate GetTemplate(const FileId id) override;

    // ----- EntryCreatorFromMetaTemplate -----
    FileHandle CreateEntryFromTemplate(const FileMetadataTemplate& entryTemplate) override;

    // ----- ExternalFiles -----
    FileHandle
    CreateSingleObjectFile(const path& filePath, const std::string& dataStoreName,
                           const std::string& objectId,
                           const std::optional<SingleObjectFileMetadata>& metadata) override;
    ExternalFileInfo GetExternalFileInfo(const path& filePath) override;
    FileHandle CreateHttpFile(const path& filePath, const std::string& url,
                              const std::optional<std::uint64_t>& size) override;
    void UpdateHttpFileUrl(const path& filePath, const std::string& url,
                           const std::optional<std::uint64_t>& size) override;

    // ----- MetaStoreBase: the procedure host of the metadata managers -----
    // Forwarded to the metadata store at the current priority; the store's result unchanged.
    MetaStoreProcResult InvokeProc(const ProcParams& params) override;

    // ----- TupleKeyStore: the key store of the metadata managers -----
    // Each forwarded to the metadata store at priority 0 and awaited, whatever the priority of
    // the call being served. GetIterator reads the actor's snapshot. REQUIRES: called on the
    // actor's fiber. CreateWriteBatch asks the store once for its batch factory and from then on
    // makes the batches itself; only a store without a factory is asked for each batch.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    // As GetIterator, the record copied back instead of an iterator.
    std::optional<KeyValue> GetFirstRecord(const KeyRangeQuery& query) const override;
    void Flush() override;

    // ----- MetadataObserver -----
    void OnMetadataNotification(std::unique_ptr<FsNotification> notification) override;

    // ----- OsNotifier::Owner -----
    // The entry's path through the path manager.
    boost::filesystem::path GetNotificationEntryPath(const FileId& id) override;
    std::string GetNotificationRootPoint() const override;

protected:
    // ----- Start and stop steps (FileSystemActorStart.cpp, FileSystemActorRegistrations.cpp) --
    // The stop steps: the guarded metadata flush, every deregistration (each guarded, an id of
    // 0 skipped), the throttlers, the notifications, the file-id generator, the single
    // operation gate.
    void OnStop();
    void RegisterStoredProcedures() const;
    void RegisterForMetaStoreEviction();
    void UnregisterFromMetaStoreEviction();
    void RegisterForConflictResolution();
    void UnregisterFromConflictResolution();
    void CreateFileIdGenerator();
    void ScheduleInvalidatePathCache();
    // The direct-link generator and the entry finder over the user's link key, replacing earlier
    // ones; the finder's lookups call GetEntryById and GetEntry of this actor directly.
    void MakeDirectLinkHelpers(const SecureString& linkKey,
                               const Auth::LoginEnvironmentData& login);
    // The five usage counters of the file-system helper from their statistics records (a
    // missing record counts 0).
    void LoadUsageCounters();
    // Logs "Root point not found: " at warning level when the root point does not resolve.
    void CheckRootPoint();
    // Version 7 and later: the host's extended-attribute size limit (none on Linux).
    void SetExtendedAttributeLimit();

    // ----- Lookups (FileSystemActorLookup.cpp) -----
    // Completes an entry that the path manager returned: checks {read} on its link id
    // (AuthorizationException), then fills size and times (0 for the root) and owner and mode
    // through FillMetadata and FillOsAttributes. False, with the owner and mode untouched, when
    // the file store has no metadata of a non-root entry. Owner and mode come from `readAhead`
    // when the lookup read their records with the entry (FsPlatformHelperBase::ReadAheadNames).
    bool CompleteEntry(FsEntry& entry, const NamedAttributeRecords* readAhead = nullptr);
    // FillOsAttributes, answered from `readAhead` when it was read.
    void FillOsAttributesFrom(FsEntry* entry, const NamedAttributeRecords* readAhead) const;
    // Records an empty file-store record for an entry of this node's live filespace that has
    // none, the leftover of a creation cut short by the end of the process; logs it at warning.
    // False, and nothing recorded, for another node's entry, in a snapshot, or when the file
    // store refuses (logged).
    bool RecordCreationCutShort(const FsEntry& entry);
    // The records of a new entry at the path: the storage, data and entry limits checked
    // (NotEnoughDiskSpaceException), the parent resolved with no entry of that name in it
    // (DirExistsException, FileExistsException), then created by the file-system manager. An
    // empty link target is none. No permission check: callers make theirs first. A holder is
    // the parent directory the caller resolved in this call; it is not read again. `addToBatch`,
    // when set, puts further records into the entry's own commit (CreateEntryParams).
    FsManager::EntryKey CreateEntryRecord(FsEntry::Type type, const path& entryPath,
                                          const std::string& linkTarget,
                                          const FsEntry* holder = nullptr,
                                          CreateEntryParams::AddToBatch addToBatch = {});

    // ----- Entry properties (FileSystemActorAttributes.cpp) -----
    // Tells the user-activity tracker, once it exists, that the user changes something.
    void NoteUserActivity();
    // The entry at the path (a final link not followed) after the permission check on it.
    FsEntry ResolveChecked(const path& entryPath, std::uint8_t permission);
    // With the setting on and a maximum size known, throws MaxAttributeSizeExceededException
    // for the first attribute whose value is longer than the maximum.
    void ValidateExtendedAttributes(const std::vector<FsEntry::Attrib>& attributes) const;

    // ----- Internal queries (FileSystemActorQueries.cpp) -----
    // Runs "RefreshDir" for the directory, then waits for the pending invalidations and drops
    // the file store's records of its files.
    void RefreshDir(const FileId& dirId);
    // Waits for the pending invalidations, drops the file store's records of the files, then
    // waits until the file-locking actor is idle.
    void InvalidateCache(const std::vector<FileId>& ids);
    // The pinned roots as the host sees them through the root point (an empty one shows all):
    // the root point itself as ordinary, a root above it as an artificial entry at the root
    // point followed by the root as not accessible, a root below it unchanged, any other root
    // not accessible.
    static std::vector<PinnedEntryInfo>
    PinnedRootsThroughRootPoint(const std::vector<PinnedEntryInfo>& pinned,
                                const std::string& rootPoint);

    // ----- Directory listings and statistics (FileSystemActorDirs.cpp, FileSystemActorSync.cpp)
    // The directory's children in the path manager's walk order, each completed with its size,
    // times, owner and mode, all in one page (empty cursor). A child the file store does not
    // know, or whose records raise InvalidKeyException, is left out; other errors pass.
    ReadDirResult ReadDirInternal(const LinkId& dirId);
    // The files, directories and links of the whole tree (the root not counted) of a version-3
    // filespace; all zero, without a walk, for later versions. Throws AssertionFailedException
    // "Invalid FsEntry::Type" for an entry of another type.
    FsStats CalculateStatistics() const;

    // ----- Settings (FileSystemActorSettings.cpp) -----
    // One setting by its name; an unknown name changes nothing.
    void ApplySetting(const Config::Setting& setting);

    // ----- Start and stop calls into the metadata store and the hub session
    // (FileSystemActorCalls.cpp); each awaited at the current priority -----
    // Subscribes the file-system manager's notification filter (scope 1, live view only) and
    // appends the id to metaStoreSubscriptions / deregisters every kept id and clears the list.
    void RegisterForMetaStore();
    void UnregisterFromMetaStore();
    // StaleMetadata on the metadata store (live view only) into staleMetadataRegistration / its
    // deregistration when the id is not 0, then 0.
    void RegisterForStaleMetadata();
    // Who reports stale metadata to the actor: the metadata store, or below version 4 the
    // synchroniser (none without one).
    ActorRef StaleMetadataSource() const;
    void UnregisterFromStaleMetadata();
    // Heartbeat of "ServerSession" when that actor exists.
    void RegisterForHeartbeat();
    void UnregisterFromHeartbeat();
    // The metadata request builders and prefetcher (version 4 and later, live view only).
    void RegisterPrefetchers();
    // The file system's metadata ranges refreshed and pinned with pin type 1 (version 4 and
    // later, live view only).
    void PinMetadataRanges();
    // FetchRange of this node's file-id generator record (0, 5, node).
    void RefreshFileIdGeneratorRecord();
    // The file system's own metadata ranges, in this order: the usage statistics (4, 2), the IO
    // statistics (4, 1) and the file-id generator records (0, 5); each covers every key that
    // begins with its prefix.
    static std::vector<TupleRange> GetMetadataRanges();
    // Version 4 and later, live view only (otherwise nothing): logs "Refreshing metadata ranges."
    // at notice level, then fetches each range into the metadata cache, in order.
    void RefreshMetadataRanges(const std::vector<TupleRange>& ranges);
    // SynchronizerControl::Synchronize on the synchroniser, when the actor holds one.
    void SynchronizeMetadata();

    // ----- Calls into the file store and the block stores (FileSystemActorFileStoreCalls.cpp) --
    // File data and sizes travel at DataPriority whatever the call being served; the other calls
    // at the current priority. Each is awaited and rethrows the far side's error.
    // The data calls take the key by value and move it into the call, so that a caller done
    // with its key hands it over instead of paying one more wiped copy per call.
    MemRange GetFileData(const FileId& id, BasicMutableBuffer* buffer, std::uint64_t offset,
                         SecureString key, FileStore::RequestOptions options);
    FileStore::FileStoreBase::PutOutcome PutFileData(const FileId& id, MemRange data,
                                                     std::uint64_t offset, SecureString key,
                                                     FileStore::RequestOptions options);
    void SetFileDataSize(const FileId& id, std::uint64_t size, const SecureString& key);
    // The file store's record of the file into *metadata, at DataPriority; false, and *metadata
    // untouched, when the file store does not know the file.
    bool GetFileStoreMetadata(const FileId& id, FileMetadata* metadata) const;
    // The metadata store's flush and the file store's flush of every file (ids null) or of the
    // listed files, both sent before either is awaited; then both awaited, the metadata store's
    // first. Both flushes have completed when it returns; the first error is rethrown.
    void FlushMetadataAndFiles(const std::vector<FileId>* ids);
    // Returns when every invalidation asked of "LogStore", "DataCache" and the file store before
    // the call has been applied: the three barriers awaited in that order. A missing "LogStore"
    // or "DataCache" is skipped; a missing file store fails with ActorStoppedException.
    void AwaitPendingInvalidations();
    // BlockStore::CacheControl on "DataCache": ForceFlushAll and UnpinAll are skipped when there is
    // no "DataCache" (UnpinAllCachedData then answers false); the backend-write switch fails
    // with ActorStoppedException then.
    void FlushDataCache();
    bool UnpinAllCachedData();
    void SetBackendWrites(bool enabled);
    // The pending records of "LogStore" written to the metadata store; skipped without one.
    void FlushLogStoreRecords();
    // The file store's prefetching, then its memory cache, switched on or off.
    void SetFileStoreCaching(bool enabled);

    // ----- Callbacks handed to components that do not know the actor
    // (FileSystemActorCallbacks.cpp). Each callback holds a plain pointer to the actor and may
    // run only on its fiber, inside one of its calls. -----
    // The data-stream reader and writer of the version over the data-stream callbacks below
    // (every version gets inert handlers, which never call them). The writer reads the
    // path-manager slot at each call, not when it is built.
    std::unique_ptr<DataStreamReaderBase> BuildDataStreamReader(FilespaceVersion version);
    std::unique_ptr<DataStreamWriterBase> BuildDataStreamWriter(FilespaceVersion version);
    // The access-mode switch over the data cache's backend writes and the synchroniser, logging
    // through the actor's logger. Throws InvalidStateException for an incomplete interface.
    std::unique_ptr<FileSystemAccessModeHelper> BuildAccessModeHelper(FileSystemAccessMode mode);
    // The data key of the link (wiped when released); the rest of its access data is dropped.
    SecureString GetDataKey(const LinkId& link) const;
    // The link of the node's first entry (FileSystemActorLookup.cpp); the node's id as its link
    // when it has no link records.
    LinkId FirstEntryLink(const FileId& id) const;
    // The steps of one pending copy (FileSystemActorConflictedCopies.cpp): the source's bytes
    // into the copy's own objects, the copy's entry, then the losing root's marker with the
    // source's record gone. Whether it is done; `resumed` for a copy an earlier run remembered.
    // Throws what the stores throw; whatever was made stays and is found by the next attempt.
    bool CarryOnConflictedCopy(const PendingConflictedCopies::Copy& pending, bool resumed);
    void ScheduleConflictedCopies(std::int64_t delayMs);
    // The data-stream callbacks. Transfers and the size travel at DataPriority with the stream's
    // data key and request option 0.
    std::uint64_t ReadDataStream(const FileId& id, std::uint64_t offset,
                                 BasicMutableBuffer* buffer);
    // 0, and no error, for a stream the file store does not know.
    std::uint64_t GetDataStreamSize(const FileId& id);
    std::string GetDataStreamPath(const FileId& id);
    FsManager::EntryKey CreateDataStream(const std::string& streamPath);
    // With `truncate`, the stream is cut to 0 first; the write starts only after that returned.
    void WriteDataStream(const FileId& id, const MemRange& data, std::uint64_t offset,
                         bool truncate);

    // ----- Delete, links, purge and move (FileSystemActorDelete.cpp, FileSystemActorMove.cpp) --
    // {write} on the directory that holds the path; then, for an entry that is not a directory and
    // whose name has a locking extension, the delete lock on `id` (LockingException when it is
    // refused). Returns the granted guard, or null when no lock was needed; nothing is changed.
    // The id that keys the entry's records: its link id (from filespace version 11 not its file
    // id), or its file id when no link id was filled in.
    static LinkId LinkOf(const FsEntry& entry);
    std::unique_ptr<FileLockingAdapter::FileLockGuard>
    ValidateDeleteImpl(const path& entryPath, const FileId& id, FsEntry::Type type);
    // Deletes the entry found at the path, of any type (a non-empty directory is refused with
    // DirNotEmptyException). Every check, and the revocation of the grants of a share root, comes
    // before the entry is unlinked, so that a failure up to there changes nothing; what follows
    // the unlinking (attributes, data, the pinning notice) is best effort and logged.
    // REQUIRES: ValidateDeleteImpl passed for the entry.
    void DoDelete(const FsEntry& entry, const path& entryPath);
    // Whether the entry is a share root whose grants a delete must revoke; an unknown entry is
    // none. Throws ActorStoppedException for a share root while there is no user session.
    bool CheckShareRevocable(const FsEntry& entry);
    // Revokes every grant of a share root through the user session. Throws
    // ActorStoppedException while there is no user session. REQUIRES: the entry is a share root.
    void AwaitDeleteSharedEntry(const FsEntry& entry);
    // Frees what an unlinked entry leaves behind: its attributes, its file data and, with
    // `revokeGrants` (for a share root, read before it was unlinked), its grants. Each step is best
    // effort: its failure is logged at warning level and the next step still runs.
    void FreeUnlinkedEntry(const FileId& id, bool revokeGrants);
    // The file store's deletion of the file's data, awaited; a file without data is no error.
    void DeleteFileData(const FileId& id);
    // Removes every record of a subtree as the raw manager listed it (children first): grants of
    // share roots (with a user session), attributes, data, the forward record; then empties the
    // path cache, also when a step fails (its exception is rethrown).
    void PurgeRecords(const std::vector<SubtreeEntry>& records);
    // Moves the entry and, when the destination holds an entry that may be replaced, removes that
    // entry's link in the same metadata batch; its attributes, data and grants go after that
    // commit (best effort, logged). A failure before the commit leaves both ends as they were.
    void MoveItem(const FsEntry& source, const FsEntry& sourceParent, const path& sourcePath,
                  const FsEntry& destinationParent, const path& destinationPath, bool overwrite);

    // ----- Calls into the actor itself, sent without waiting -----
    void PostEntryDeleted(const FileId& id);
    void PostEntryMoved(const FileSystemManagerBase::MoveEntryParams& params);
    void PostFsNotification(const FileId& id, FsNotificationType type);
    void PostShareMoved(const FileId& id, const FileId& oldParentId, const FileId& newParentId);
    void PostShareEntryChanged(const FileId& id);

    // ----- Calls into the user session -----
    // Removes the entry's share records for the listed principals (null: every principal that
    // holds a share of it) before returning. Throws ActorStoppedException without a user session.
    void RevokeShareAccess(const FileId& id,
                           std::unique_ptr<std::vector<boost::uuids::uuid>> principals);

    // ----- Give-backs after a mutation (FileSystemActorCleanup.cpp) -----
    // Runs `body`, then `cleanup` (which may await: a lock's or a handle's give-back) once,
    // after any handler has ended; returns the body's result or rethrows the very exception
    // object it threw. A clean-up that throws goes to OnCleanupFailed under the operation's name:
    // it never replaces the body's outcome, nor leaves through a destructor.
    template <typename Body, typename Cleanup>
    std::invoke_result_t<Body&> ExecuteWithGiveBack(const char* operation, Body&& body,
                                                    Cleanup&& cleanup)
    {
        return ExecuteWithAwaitingCleanup(std::forward<Body>(body), [this, operation, &cleanup] {
            GiveBack(operation, std::function<void()>(std::ref(cleanup)));
        });
    }
    // Runs a give-back; a failure of it goes to OnCleanupFailed instead of to the caller. The
    // failure is caught, then handled after the handler has ended, so the give-back may await.
    void GiveBack(const char* operation, const std::function<void()>& giveBack);
    // Logs "Giving back after <operation> failed: <error>" at warning level and counts it in
    // failedCleanups.
    void OnCleanupFailed(const char* operation, const std::exception_ptr& error);
    // The give-backs that failed since the actor was built.
    std::uint64_t failedCleanups = 0;

    // ----- Open, create and close (FileSystemActorOpen.cpp) -----
    // One attempt to open the entry at the path; with OpenEntryFlags::CreateIfMissing a missing
    // file is created, and a create that loses a race to another caller opens that caller's file.
    FileHandle OpenInternal(const path& filePath, DesiredAccess::Type access,
                            OpenEntryFlags::Type flags, const LockingOptions& locking);
    // The name and the write permission on the parent checked, then the file made with or
    // without strong consistency and recorded as writable for the external-file check.
    FileHandle CreateFileInternal(const path& filePath, const LockingOptions& locking);
    // Makes the entry and the file store's data record, and hands out a handle (snapshot -1).
    // When the data record cannot be made no entry is left before the error passes (see
    // DoCreateItem), so that no unreadable entry holds the name.
    FileHandle CreateItem(FsEntry::Type type, const path& entryPath, const std::string& linkTarget,
                          const FsEntry* holder = nullptr);
    // CreateItem without its profiling and handle: the entry's records (CreateEntryRecord) and
    // the file store's data record, asked for at the current priority; returns the new entry's
    // key. Both go in the entry's one commit where the file-system manager offers it (filespace
    // version 6 on): a failure then leaves neither. Otherwise the data record is committed after
    // the entry, and when it cannot be made the entry is deleted again before the error passes.
    FsManager::EntryKey DoCreateItem(FsEntry::Type type, const path& entryPath,
                                     const path& linkTarget, const FsEntry* holder = nullptr);
    // The create under the parent directory's exclusive lock: the name is looked up once more
    // under the lock, and an entry there refused (a file or a link with FileExistsException, a
    // directory with DirExistsException); the file lock the options ask for is taken before the
    // parent lock is given back. A refused parent lock throws LockingException before anything is
    // made; a refused file lock closes the new handle and throws LockingException (the file stays).
    FileHandle CreateFileStrongConsistency(const path& filePath, const LockingOptions& locking);
    // CreateItem of a file whose entry commit asks the metadata store, without waiting, to make
    // what is committed durable: the close that follows a create flushes, and its flush then
    // finds that sync under way or done instead of starting one. The ask is sent right behind
    // the commit, so that the store starts the sync as soon as the commit's transaction has
    // ended, not once its answer is back here and the create's own work after it is done. Only a
    // hint: should another task's commit take it first, the close's flush syncs as ever.
    FileHandle CreateFileSyncingAhead(const path& filePath, const FsEntry* holder);
    // Takes the lock the options ask for on an open handle; true when granted or when no lock is
    // asked (no call then). A granted lock is recorded in the handle's lock stamp.
    bool LockFileOnOpen(const path& filePath, const FileHandle& handle,
                        const LockingOptions& locking, const PrelockListGen::Func& prelock);
    // Whether an open or create of the path locks the file: always with lockOnOpen, otherwise
    // only in the live view for a name on the locking-extensions list.
    bool LocksOnOpen(const path& filePath, const LockingOptions& locking) const;
    // The parent id the locking calls for a handle take: read only where the locking protocol
    // uses it, and nil otherwise. A file gone from its directory gives nil when `deletedAllowed`,
    // and InvalidKeyException otherwise.
    FileId LockingParentOf(const FileHandle& handle, bool deletedAllowed) const;
    // A file handle of a filespace whose locks can be lost gets a stamp, so that the locks it
    // takes, on open or on byte ranges, are recorded in it.
    void GiveLockStamp(FileHandle& handle) const;
    // Runs the lock request and, when it is granted, records it in the handle's stamp with the
    // count of losses read before it was asked for: a loss while it was on its way counts.
    bool StampingLock(const FileHandle& handle, const std::function<bool()>& request);
    // Throws LockingException "Locking exception." when the locks the handle was granted have
    // been taken away from this node since: a change through it could overwrite what another
    // node now writes under the same lock.
    void CheckLocksHeld(const FileContext& context) const;

    // ----- Read, write and end of file (FileSystemActorData.cpp) -----
    // Throws FileTooBigException "File size limit exceeded." unless the range of
    // `size` bytes at `offset` ends below the file-size limit (offset < limit and
    // size < limit - offset, so nothing wraps).
    void CheckOffset(std::uint64_t offset, std::uint64_t size) const;
    // While "ExternalFilesEnabled" is or was on, refuses write access (2 or 3) to an external
    // file with FileReadOnlyException; the answer per file is kept in externalFileStatusCache.
    void VerifyExternalFileAccess(const FileId& id, DesiredAccess::Type access);

    // ----- External files (FileSystemActorExternal.cpp) -----
    // The base pointer of a new external file, made once its entry (and so its key) exists.
    using ExternalPointerMaker =
        std::function<ObjectLayout::BasePointer(const FsManager::EntryKey& created)>;
    // The storage, data and entry limits checked, the file entry made at the path (no permission
    // check: ValidateCreation made it), its base pointer, with `indexed` the file's index record,
    // then FinalizeExternalFileCreation.
    FileHandle CreateExternalFile(const path& filePath, const FileMetadata& metadata,
                                  const ExternalPointerMaker& pointerFor, bool indexed);
    // Debug point "ExternalFiles.BeforeMetadata", the file store's record of the new file with
    // its metadata and base pointer, the path-changed notice, the pinning manager told; the
    // handle of the new file.
    FileHandle FinalizeExternalFileCreation(const FsManager::EntryKey& created,
                                            const path& filePath, const FileMetadata& metadata,
                                            const ObjectLayout::BasePointer& basePointer,
                                            bool indexed);
    // Runs a step of an external file's creation that comes before its file metadata exists.
    // When it fails, the entry and (with `indexed`) the index record are removed again before the
    // error passes on, so that no unreadable entry holds the name; a failed removal is logged
    // (OnCleanupFailed), the step's error is the one thrown.
    void UndoExternalEntryOnFailure(const FsManager::EntryKey& created, const path& filePath,
                                    bool indexed, const std::function<void()>& step);
    // The URL encrypted under the entry key, as the bytes of an HttpPointer: IV then ciphertext.
    std::string EncryptHttpUrl(const std::string& url, const SecureString& key);
    // The size the caller gave, else the one the URL's server reports (with the admin check).
    std::uint64_t ResolveHttpFileSize(const std::string& url,
                                      const std::optional<std::uint64_t>& size) const;

    // ----- References (context) -----
    ActorRef metaStore;
    // The metadata store's batch factory, asked for by the first batch that succeeds in asking.
    WriteBatchFactoryCache writeBatches;
    // Set by CreateFileSyncingAhead for the commit of the entry it makes: the next Commit sends a
    // flush right behind it.
    bool syncAfterNextCommit = false;
    ActorRef synchronizer;
    ActorRef fileStore;
    ActorRef userSession;
    ActorRef idService;
    ActorRef objectScheduler;
    ActorRef configManager;
    std::uint32_t snapshotId = LiveSnapshot;
    std::shared_ptr<HostOS> hostOs;
    FileSystemParams params;
    Config::SettingList initialSettings;
    ActorRef keyRangeLocking;
    ActorRef telemetryClient;
    ActorRef dataCache;

    // ----- Construction-time helpers -----
    FileSystemPerformance performance;
    bool objectStoreConnected = true;
    std::unique_ptr<BasicTypesKvHelperBase> basicTypesKvHelper;
    std::unique_ptr<FileLockingAdapter> fileLocking;
    // Counted by the locking actor; null when the filespace's locks are never lost.
    std::shared_ptr<LockLosses> lockLosses;
    MountOptions mountOptions;
    std::optional<MountOptions> mountedOptions;
    std::optional<MountOptions> optionsAtMount;
    std::optional<MountError> mountError;
    bool mountPointChanged = false;
    bool mountTypeChanged = false;
    std::unique_ptr<SingleOperation> singleOperation;
    // From version 4 on: pinning is held back by a detected stale index until the full sync that
    // it started reports its end, as an invalidation.
    bool staleFullSyncPending = false;
    std::optional<AuditDirCryptoKeys> auditDirCryptoKey;
    bool validateExtendedAttributes = false;
    std::uint32_t maxAttributeSize = 0;
    bool attributeSizeLimited = false;
    // Built first in the constructor, from the context's access mode; kept for the actor's life.
    std::unique_ptr<FileSystemAccessModeHelper> accessModeHelper;
    FileSystemPrefetcherConfig prefetcherConfig;
    // "ExternalFilesEnabled" as it comes: Unset (disabled), True (enabled), False (disabled after
    // having been enabled). Only True enables the feature; writes to linked external files stay
    // refused under True and False alike.
    Config::OptionalBoolean externalFilesEnabled = Config::OptionalBoolean::Unset;
    LruCache<FileId, bool> externalFileStatusCache{1000};
    std::unique_ptr<FsCryptoContext> cryptoContext;
    std::unique_ptr<FileMetadataKvHelperBase> fileMetadataKvHelper;
    std::unique_ptr<FileAttributeKvHelperWrapper> attributeKvHelper;
    std::shared_ptr<const NodeKvHelper> nodeKvHelper;
    std::unique_ptr<RawFileSystemManagerBase> rawFileSystemManager;
    // Below version 4 the path records' helper, which the version-3 strategy reads them with.
    std::unique_ptr<V3::PathKvHelperWrapper> v3PathHelper;
    std::unique_ptr<ResolutionStrategy> conflicts;
    std::unique_ptr<FileAttributeManager> attributeManager;
    std::unique_ptr<FileSystemManagerBase> fileSystemManager;
    std::unique_ptr<PathManager> pathManager;
    // Which paths hold data the block cache has not uploaded yet; only with a "DataCache"
    // reference, and every hook is skipped without one.
    std::unique_ptr<DirtyPathsCache> dirtyPaths;
    // What the pinning manager asks of paths, answered through the path manager with the
    // user's rights checked (FileSystemActorPinning.cpp).
    class PinningPaths : public PinningPathManager
    {
    public:
        explicit PinningPaths(FileSystemActor& actor)
            : actor(actor)
        {}
        // Each throws AuthorizationException (or CryptoException) when the user may not read
        // the entry.
        boost::filesystem::path GetEntryFullPath(const FileId& id) override;
        FsEntry GetEntryById(const FileId& id) override;
        bool IsInSubtree(const FileId& ancestor, const FileId& id) override;
        FileId GetParentId(const FileId& id) override;
        std::vector<FileId> GetSharedDirIds() override;
        bool IsVirtualTreeActive() override;

    private:
        void CheckReadable(const FileId& id) const;

        FileSystemActor& actor;
    };
    std::unique_ptr<PinningPaths> pinningPaths;
    // The pinned roots; every pin, unpin and pinning event goes through it.
    std::unique_ptr<PinningManager> pinningManager;
    // Starts pre-hydrations and lists their roots.
    PreHydrationManager preHydrationManager;
    std::unique_ptr<UnixFsPlatformHelper> platformHelper;
    std::unique_ptr<FileSystemHelper> fileSystemHelper;
    std::unique_ptr<ObjectLayout::LayoutKvHelperBase> layoutKvHelper;
    std::unique_ptr<FileLayoutManagerBase> fileLayoutManager;
    std::unique_ptr<FileMetadataTemplateProviderBase> templateProvider;
    LockingExtensionsManager lockingExtensions;
    // Keeps a share-only view in step with share changes made elsewhere.
    std::unique_ptr<SharesNotificationHandlerBase> sharesHandler;
    // The link ids of directories whose forward record a remote update deletes, from its arrival
    // until the file-system manager turns that deletion into notifications: the deletions of
    // their children in between are not reported one by one.
    std::set<LinkId> inFlightDirectories;
    // Told the root point at each registration and each change, in registration order; no
    // handler twice.
    std::deque<RootPointChangedEvent::Handler> rootPointObservers;

    // ----- Start-time helpers (empty until their start step ran) -----
    std::unique_ptr<OsNotifier> notifications;
    std::unique_ptr<RemoteUpdatesThrottler> remoteUpdates;
    std::unique_ptr<VersionFileIdGenerator> fileIdGenerator;
    // The copies of conflicts' losing sides being made, and the attempts of this run of each.
    std::unique_ptr<PendingConflictedCopies> pendingCopies;
    std::map<FileId, std::uint32_t> copyAttempts;
    // The sources of the copies an earlier run remembered.
    std::set<FileId> resumedCopies;
    // A pass is running (it awaits the file store), or one more is due once it ends.
    bool copyingConflicted = false;
    bool copyAgain = false;
    std::unique_ptr<DirectLinkGenerator> directLinkGenerator;
    std::unique_ptr<ExternalFilesCreator> externalFilesCreator;
    std::unique_ptr<ExternalFileSystemHelper> externalFileSystemHelper;
    std::unique_ptr<FsEntryFinder> entryFinder;
    std::unique_ptr<UserActivityTracker> userActivity;
    // The root point given when notifications were last enabled; empty for the filespace root.
    std::string notificationRootPoint;

    // ----- Registration ids (0 / empty: not registered) -----
    std::uint32_t conflictRegistration = 0;
    std::uint32_t evictionRegistration = 0;
    std::vector<std::uint32_t> metaStoreSubscriptions;
    std::uint64_t staleMetadataRegistration = 0;
};
