#pragma once

#include "Actors/ActorRef.h"
#include "Actors/AwaitOnWorker.h"
#include "Actors/CallableActor.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Common/BlockRangeLocks.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "BlockStore/Prefetcher/Fetcher.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntryState.h"
#include "Common/Time/MonotonicClock.h"
#include "Common/Time/TimeSync.h"
#include "ConfigManager/ConfigObserver.h"
#include "ConfigManager/Setting.h"
#include "FileStore/FileStore/FileNodeManagerInternal.h"
#include "FileStore/FileStore/FileStore.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "FileStore/FileStore/PendingTruncations.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/MetaStoreEvictionObserver.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "Metadata/FileNodeManagerBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ConstTuple;
class EventTracer;
class FileWriteLocks;
class FileNodeConflictsBase;
class Logger;
class FileMetadataKvHelperBase;
class NodeKvHelper;
class SystemTimeProvider;

namespace ObjectLayout {
class LayoutKvHelperBase;
}

namespace BlockStore {
class BlockStorePrefetcher;
class MemCacheBlockStore;
} // namespace BlockStore

namespace FileStore {

// The "FileStore" actor of a filespace: serves file data and data metadata to the file system
// and owns the top of the block-store chain. The prefetcher and the memory cache live inside it
// as plain objects over the downstream block-store actor; the file store core maps byte ranges
// to blocks and keeps the files' metadata records through its file node manager.
//
// The constructor only stores its parameters; OnStart builds the chain, the core and the
// registrations with the neighbours, and the stop undoes exactly what the start registered. The
// chain and the core exist only between the two: every data operation checks for them first and
// throws ActorStoppedException without them, so a message served while the actor stops fails
// cleanly instead of reaching released members.
//
// All members are touched only by the actor's own fibers, one at a time.
class FileStoreActor
    : public CallableActor<FileStoreBase, TimeSync, FileNodeManagerBase, FileNodeManagerInternal,
                           MetaStoreObserver, ResolutionStrategy, Config::ConfigObserver,
                           MetaStoreEvictionObserver, BlockStore::MemCacheControl,
                           BlockStore::PrefetcherControl, BlockStore::Fetcher>
{
public:
    struct Params
    {
        // The block-store actor under the file store ("Compressor" in the live client).
        ActorRef downstream;
        // The filespace's metadata store actor.
        ActorRef metaStore;
        std::int32_t nodeId = 0;
        // -1 for the live filespace, else the snapshot this store serves.
        std::int32_t snapshotId = -1;
        // Makes the clock of the tiering time provider; empty: the process's steady clock.
        MonotonicClockFactory timeProviderFactory;
        // The time-sync actor; empty when there is none, and the time provider then keeps the
        // local clock.
        ActorRef timeSync;
    };

    // The size cap of a snapshot store's memory cache, in bytes.
    static constexpr std::uint64_t SnapshotMemCacheCap = 33554432;

    // Stores the parameters, copies the process's block size and makes the time provider.
    explicit FileStoreActor(const Params& params);
    ~FileStoreActor() override;

    // ----- FileStoreBase -----
    MemRange Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                 const SecureString& key, const RequestOptions& options) override;
    PutOutcome Put(const INodeId& id, MemRange data, std::uint64_t offset, const SecureString& key,
                   const RequestOptions& options) override;
    // Serves FileNodeManagerBase's Delete too.
    void Delete(const FileId& id) override;
    // A shortening is recorded before the chain is cut and the record cleared after the size
    // changed, so that a start after a kill carries it through (see PendingTruncations). A
    // shortening whose chain cut fails is not carried through later.
    void SetEndOfFile(const INodeId& id, std::uint64_t size, const SecureString& key) override;
    void SetUpdateTime(const INodeId& id, std::uint64_t time, const SecureString& key) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;
    MemRange GetWithinSize(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                           const SecureString& key, const RequestOptions& options,
                           std::uint64_t* size) override;

    // Builds the chain, the core and the registrations; see the class comment. Exceptions leave
    // through the framework after the registrations made so far are undone; what was built
    // stays owned until destruction.
    void OnStart() override;
    // Undoes the start, then stops the children.
    void StopChildren() override;
    // Calls keep being served while the actor stops: they fail with ActorStoppedException once
    // the core is gone, instead of turning into dead letters that leave their callers waiting.
    bool ReceivesWhileStopping() const override { return true; }

    // ----- FileNodeManagerBase -----
    bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) override;
    void Create(const FileId& id) override;
    void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch> batch) override;
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer) override;
    // Drops the files' cached metadata records and their memory-cache blocks.
    void InvalidateCache(const VecINodeIds& ids) override;
    // The cache calls both, for blocks written before a restart (its recovery and its
    // write-back); see CappedByLeftTruncation.
    void UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    void UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation) override;
    void ClearLocalMetadata() override;
    // Whether the file's metadata records are in the node manager's cache; blocks do not count.
    bool IsCached(const INodeId& id) override;

    // ----- FileNodeManagerInternal -----
    FsEntryState::RemoteData GetRemoteUploadState(const FileId& id) override;
    // At priority 0 returns at once; otherwise calls itself at priority 0 and returns after that
    // call, so after every message queued before it in that band.
    void AwaitAllPendingInvalidates() override;

    // ----- Config::ConfigObserver -----
    // Applies "StuckStateInterval" (exact name) to the core and the whole list to the memory
    // cache; ignored unless the host runs.
    void OnConfigChanged(const Config::SettingList& settings) override;

    // ----- MetaStoreEvictionObserver -----
    // A range starting or ending at a node record drops that file's cached metadata.
    void OnRangeEvicted(TupleRange range) override;

    // ----- ResolutionStrategy -----
    // A conflict on the record of a file that this node holds under a whole-file write lock of
    // the filespace's "FileLockingClient" keeps our side (FileNodeConflictsBase::
    // ResolveKeepingOurs); any other goes to the strategy of the filespace version.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // The store asks for no key filter of its own: an empty function.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

    // ----- MetaStoreObserver -----
    // A remote change of a file's global record drops its cached metadata and memory-cache
    // blocks; of a node's local record only the cached metadata. Stops once deregistered.
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;

    // ----- BlockStore::MemCacheControl -----
    BlockStore::MemCachePerformance GetMemCachePerformance() override;
    void SetMemCacheEnabled(bool enabled) override;

    // ----- BlockStore::PrefetcherControl -----
    BlockStore::PrefetcherInfo GetPrefetcherInfo() override;
    void SetPrefetchEnabled(bool enabled) override;
    bool IsPrefetching() override;
    void SetDataCacheEnabled(bool enabled) override;
    void SetFileSystemActor(ActorRef fileSystem) override;
    BlockStore::PrefetcherPerformance GetPrefetcherPerformance() override;
    void SetMaxPrefetchRequests(unsigned int requests) override;

    // ----- BlockStore::Fetcher -----
    void Fetch(const BlockStore::GetRequest& request,
               std::function<void(BlockStore::PrefetchOutcome)> done) override;
    void FetchAsync(const BlockStore::GetRequest& request,
                    std::function<void(BlockStore::PrefetchOutcome)> done) override;

    // ----- TimeSync -----
    void SyncHubTime(const HubTimeInfo& sample) override;

    // Makes the key/value helpers of the filespace's version (replacing the actor's) and the
    // file store core over a file node manager with them.
    std::unique_ptr<FileStore> BuildFileStore(const FileStore::Settings& settings);

    // For tests and the neighbours' diagnostics: the registration ids (0: not registered).
    std::uint32_t GetObserverId() const { return observerId; }
    std::uint32_t GetResolutionId() const { return resolutionId; }
    std::uint32_t GetEvictionId() const { return evictionId; }
    // Null before start and after stop.
    const FileStore* GetCore() const { return core.get(); }
    BlockStore::MemCacheBlockStore* GetMemCache() const { return memCache.get(); }
    BlockStore::BlockStorePrefetcher* GetPrefetcher() const { return prefetcher.get(); }
    // The clock of the tiering data, kept in step with the hub's time.
    SystemTimeProvider& GetTimeProvider() const { return *timeProvider; }

private:
    // Whether the node's "FileLockingClient" holds the file under a whole-file write lock; false
    // without one or when it cannot tell.
    bool HoldsWriteLock(const FileId& file);
    // Whether it lost such a lock of the file with its lease; false as above.
    bool LostWriteLock(const FileId& file);
    bool AskLocking(const FileId& file, bool (FileWriteLocks::*question)(const FileId&));
    // The conflict on the file's record settled with the loser kept as a file of its own by
    // "FileSystem", in the transaction of the winner; when that cannot be done, settled by the
    // marking rule as before.
    std::vector<TransactionUpdates>
    ResolveKeepingTheLoser(FileNodeConflictsBase& fileNodes, const FileId& file,
                           const TransactionConflictsProvider& conflicts, bool oursWins);

    // The core and the top of the chain, as a data operation holds them.
    struct Started
    {
        std::shared_ptr<FileStore> core;
        std::shared_ptr<BlockStore::BlockStorePrefetcher> prefetcher;
        BlockStore::MemCacheBlockStore* memCache = nullptr;
        // Null in a snapshot store, which never truncates.
        std::shared_ptr<PendingTruncations> pendingTruncations;
    };
    // Throws ActorStoppedException unless the chain and the core exist. An operation keeps the
    // result for its whole run: a stop served while it awaits releases the actor's own
    // references, and the copies keep what the operation still uses alive until it ends.
    Started CheckStarted() const;
    // The stuck-state interval in nanoseconds that the list sets: its last "StuckStateInterval"
    // (seconds, the exact name whatever the section), else `current`.
    static std::uint64_t StuckStateIntervalFrom(const Config::SettingList& settings,
                                                std::uint64_t current);
    // The start and stop sequences, as named steps so that the stop can undo each one alone.
    void DoStart();
    void BuildChain();
    // Small writes are transformed here and skip the transforming stages' mailboxes, when the
    // chain below offers it (CallerSidePutPath).
    void UseCallerSidePuts();
    void RegisterWithObjectScheduler();
    void RegisterWithDataCache();
    Config::SettingList RegisterForSettings();
    void RegisterWithTimeSync();
    void BuildConflicts();
    void RegisterWithMetaStore();
    void RegisterForMetaStoreEviction();
    void RegisterForConflictResolution();
    void OnStop();

    ActorRef downstream;
    // Shared only with the data operations in flight (see CheckStarted).
    std::shared_ptr<BlockStore::BlockStorePrefetcher> prefetcher;
    std::unique_ptr<BlockStore::MemCacheBlockStore> memCache;
    ActorRef metaStore;
    std::int32_t nodeId = 0;
    std::int32_t snapshotId = -1;
    std::uint64_t blockSize = 0;
    BlockStore::BlockRangeLocks blockLocks;
    // Decides where a read copies out of its fetched blocks.
    ActorCopier readCopier;
    EventTracer* tracer = nullptr;
    // Shared with the file node manager, which outlives no start.
    std::shared_ptr<const ObjectLayout::LayoutKvHelperBase> layoutKvHelper;
    std::shared_ptr<const FileMetadataKvHelperBase> fileMetadataKvHelper;
    std::shared_ptr<const NodeKvHelper> nodeKvHelper;
    std::unique_ptr<ResolutionStrategy> conflicts;
    std::uint32_t observerId = 0;
    std::uint32_t resolutionId = 0;
    std::uint32_t evictionId = 0;
    ActorRef timeSync;
    std::shared_ptr<SystemTimeProvider> timeProvider;
    // The host's logger as the core borrows it; outlives the core.
    std::unique_ptr<Logger> coreLogger;
    std::shared_ptr<FileStore> core;
    // Shared like the core; only in the live store.
    std::shared_ptr<PendingTruncations> pendingTruncations;

    // Whether the handlers of "ObjectScheduler", "DataCache" and the time-sync actor, and the
    // resolution strategy, were registered, so that the stop undoes only those.
    bool schedulerHandlerRegistered = false;
    bool dataCacheHandlerRegistered = false;
    bool timeSyncHandlerRegistered = false;
    bool resolutionRegistered = false;

    // ---- reads and writes ----
    // The read itself, without its trace: cached blocks first, then one fetch of the rest.
    MemRange AwaitGetUnguarded(const INodeId& id, std::uint64_t offset, const SecureString& key,
                               const RequestOptions& options, BasicMutableBuffer* out);
    // The blocks that a write of `range` covers only in part and that hold file data, read
    // before the write (none when there are none).
    BlockVector AwaitGetPartialBoundaryBlocks(const INodeId& id, const OffsetInterval& range,
                                              const SecureString& key,
                                              const RequestOptions& options);
    // Reads the requests one after the other; the first block of each non-empty answer, in
    // request order.
    BlockVector AwaitFetchBlocks(const INodeId& id, const GetRequestPtrs& requests);
    // The chain's and the core's deletion of the file, each ignoring a file it does not know;
    // the file's cached metadata is dropped however they end.
    void DeleteUnguarded(const FileId& id);
    // At start, before the file system sends requests: loads the truncations an earlier run
    // left unfinished and gives each file its new size at once (files deleted or cut further
    // since lose their record): with a data cache, in this node's local record only, the record
    // withheld until the cache has stored the blocks below the cut (HandOverWithheldTruncations);
    // without one, in the global record. Their chain cut needs the file's key and waits for the
    // next write or size change of the file (AwaitFinishPendingTruncation); until then the size
    // keeps every read off the old tail, and CappedByLeftTruncation keeps the cache's replays of
    // older blocks from raising it. A failure is logged and leaves the record for the next start.
    void CarryOverPendingTruncations(FileStore& store, PendingTruncations& pending);
    // Once the data cache serves: gives it each withheld truncation to hold until the file's
    // blocks are stored, or, when it holds nothing of the file unstored, sends the size out now.
    // A failure is logged and leaves the size withheld.
    void HandOverWithheldTruncations(const Started& started);
    // The truncation of the file to `size`, at the current time.
    static FileMetadataOperation TruncationTo(const FileMetadata& metadata, std::uint64_t size);
    // Cuts the chain of a file whose truncation is still recorded, under the lock of all its
    // blocks, before a write or size change reaches a block that could still hold the old
    // tail. A file whose size is no longer the recorded one (another node changed it) only
    // loses the record. A withheld size stays this node's through it, held for the blocks below
    // it when the data cache still has them to store.
    void AwaitFinishPendingTruncation(const Started& started, const INodeId& id,
                                      const SecureString& key);
    // Whether the data cache may hold data of the file not stored below (true when it cannot
    // tell or there is none to ask).
    bool MayHoldUnstoredData(const INodeId& id);
    // The shortening itself. REQUIRES: the caller holds the lock of all the file's blocks.
    // `holdSize`: the new size goes to this node's local record, and to the global record only
    // once the data cache has stored the file's blocks (HoldTruncationUntilStored), unless the
    // cache holds nothing of the file by then.
    void AwaitTruncateLocked(const Started& started, const INodeId& id, std::uint64_t size,
                             std::uint64_t createTime, const SecureString& key,
                             bool holdSize = false);
    // Asks the data cache to hold the truncation's global update; false without a data cache or
    // when it does not answer.
    bool HoldTruncationUntilStored(const INodeId& id, const FileMetadataOperation& operation);
    // After a write: the record of a held truncation takes the file's size.
    void FollowHeldTruncation(const Started& started, const INodeId& id);
    // The change, its sizes capped at the size of the file's truncation that an earlier run left
    // unfinished, when there is one: a change without the truncation flag that reaches the store
    // then comes from a block written before that truncation, which must not bring the cut tail
    // back, and so does a truncation while the size is withheld (the data cache's hold merges
    // those changes into it). The file's own writes never need the cap, as they finish the
    // truncation first.
    static FileMetadataOperation CappedByLeftTruncation(const Started& started, const INodeId& id,
                                                        const FileMetadataOperation& operation);
    // Waits for and holds the blocks of the file's live data until the guard ends.
    BlockStore::BlockRangeLocks::Guard LockBlocks(const FileId& id, const BlockInterval& blocks);
    // ---- end of reads and writes ----
};

} // namespace FileStore
