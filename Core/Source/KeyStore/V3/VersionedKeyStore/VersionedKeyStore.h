#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Log/Logger.h"
#include "Common/Log/ThresholdLogger.h"
#include "Common/Time/MonotonicClock.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/ConflictResolver.h"
#include "KeyStore/V3/VersionedKeyStore/DefaultConflictResolver.h"
#include "KeyStore/V3/VersionedKeyStore/KeyPrefixLists.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/KeyVersionsHelper.h"
#include "KeyStore/V3/VersionedKeyStore/MetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreParams.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreStats.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreBackup.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace V3 {

// One registered observer or resolution strategy: its id, the filter over user keys it answers
// for, and its actor.
struct VersionedKeyStoreRegistration
{
    std::uint32_t id = 0;
    std::function<bool(const ConstTuple&)> filter;
    ActorRef actor;
};

// The notifications of one applied transaction, or of one conflict resolution, in order: what
// observers hear of changes that came from peers.
using NotificationsTransaction = MetaStoreTransaction;

// Turns one consistent byte-key store into a tuple-key store in which every committed transaction
// gets a Version of this node and every record carries it. Each user key keeps one current record
// (live or deleted) beside an index of all changes by version; the sync time (per node, the
// highest version whose changes the store holds) is written to the metadata record (0, 1) on
// flush, at most once per flush and only when it changed, and rebuilt from the index on start.
//
// A plain object, not an actor: the key-store actor or the snapshot key store owns it and calls
// it on its own fiber, one call at a time, so it takes no locks. Start, FlushAndReschedule and
// ScheduleGCIteration send delayed calls to that owning actor (the actor whose fiber runs them).
// Errors of the underlying store pass through unchanged.
class VersionedKeyStore : public Logger,
                          public TupleKeyStore,
                          public KeyStoreUpdater,
                          public KeyStoreControl,
                          public MetaStoreBackup,
                          public MetaStoreObservable,
                          public ConflictResolvable
{
public:
    // The delay between two flushes of the flush cycle that Start begins.
    static constexpr std::int64_t FlushIntervalMs = 5000;

    // Throws InvalidArgumentException without an underlying store. `clock` times commits,
    // iterators and flushes for the statistics and the flush monitor.
    explicit VersionedKeyStore(
        VersionedKeyStoreParams params,
        std::unique_ptr<MonotonicClockBase> clock = std::make_unique<MonotonicClock>());
    ~VersionedKeyStore() override;

    VersionedKeyStore(const VersionedKeyStore&) = delete;
    VersionedKeyStore& operator=(const VersionedKeyStore&) = delete;

    // TupleKeyStore.
    // A new batch that the next Commit turns into one transaction.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    // Stamps the batch with the version (own node, own counter of the sync time + 1) and commits
    // it as one batch of the underlying store. An empty batch takes a version all the same. The
    // sync time is raised before the underlying commit and stays raised when it fails (the next
    // Start rebuilds it from the index). Throws InvalidArgumentException, taking no version, for
    // a batch that this store's CreateWriteBatch did not make or that was committed before (also
    // when that commit failed: a new batch carries the retry).
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    // The live user keys of the query's range with their values, read whole now; the iterator
    // owns its copy and never touches the store again.
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    // Writes the sync time when it changed, then flushes the underlying store.
    void Flush() override;

    // KeyStoreUpdater.
    VersionVector GetSyncTime() override;
    // The records after *startTime up to the smaller of *endTime (empty: the sync time) and the
    // sync time, in an owned list; the walk ends at a transaction boundary once about
    // `maxFetchSize` bytes (0: no budget) or the fetch time threshold are used up, and the list
    // then answers HasMore. *startTime moves to where the list ends, *endTime is set when it was
    // empty, *gcTime is filled by the collector when it keeps one. The collector's fetch hook
    // runs first and its failure fails the fetch. Skips the records under the skip list that
    // `options` chooses and under every optional prefix that no key of `options` begins.
    std::unique_ptr<TupleIterator> FetchUpdates(VersionVector* startTime, VersionVector* endTime,
                                                std::uint64_t maxFetchSize, VersionVector* gcTime,
                                                const FetchUpdatesOptions& options) override;
    // Applies the peer's records transaction by transaction (consecutive records of one
    // version), committing to the underlying store every `maxApplyBatchOps` operations and
    // before a transaction that writes a key the uncommitted batch wrote; after each commit the
    // observers hear of the committed transactions, the sync time takes their versions, and the
    // fiber yields once. A transaction that conflicts with local changes is settled by the
    // strategies or the default rule and committed as new local transactions. At the end the
    // sync time takes `updateTime`; `endTime` is not used. Returns the number of records
    // written plus the operations of the resolutions.
    // Throws InvalidArgumentException for a record that no peer sends (only kinds 1, 2 and 3 of
    // the layout are accepted); ConflictException "Conflict resolution rejected!" when no
    // strategy settles a conflict and unresolved conflicts are rejected; what the strategies and
    // the underlying store throw. On a throw the batches committed before stay, the uncommitted
    // one and its notifications are dropped, and the sync time keeps what committed batches gave.
    // REQUIRES: runs on the owning actor's fiber.
    std::uint64_t ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                               const VersionVector& endTime) override;
    // The live records of the user-key ranges, in range order, in an owned list without limits;
    // *syncTime becomes the store's sync time. Records under the chosen skip list are left out.
    std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>& ranges,
                                               VersionVector* syncTime,
                                               const FetchRangesOptions& options) override;
    // Applies the peer's range records as of its `syncTime`: a record over a local change the
    // peer had not seen is skipped without a conflict. The sync time never moves. Throws as
    // ApplyUpdates does. REQUIRES: runs on the owning actor's fiber.
    void ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime) override;

    // Settles the resolver's conflicts: asks the strategies whose filter takes the first
    // conflict's key, in registration order, until one answers a non-empty list of transactions
    // (the fiber is suspended while a strategy answers); without one, fails with
    // ConflictException "Conflict resolution rejected!" when unresolved conflicts are rejected,
    // else takes the default resolver's answer. Appends to *notifications what observers are to
    // hear of the resolution, then commits every resolved transaction as a local one (each takes
    // a version of this node). Returns the number of operations committed. Throws
    // InvalidArgumentException for a resolver without conflicts.
    // REQUIRES: runs on the owning actor's fiber.
    std::uint64_t AwaitProcessAndCommitConflicts(ConflictResolver* resolver,
                                                 NotificationsTransaction* notifications);

    // KeyStoreControl.
    void FlushAndReschedule() override;
    void ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value) override;
    void PerformGCIteration(std::uint64_t value) override;
    void UpdateGCSettings(Settings* settings) override;
    // One batch of a full sync: deletes the local records within `limit` that the hub's keys in
    // `updates` lack (FullSyncUpdater), then tells the observers whose filter takes their keys
    // of every deleted record, as deletes with the deleted value as old value, in one call each.
    // Returns where the next batch resumes. Throws what the updater throws.
    // REQUIRES: runs on the owning actor's fiber when observers are registered.
    Version ApplyFullSyncUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                 const Version& progress, const VersionVector& limit,
                                 FullSyncStats* stats) override;
    void StoreNodeVersionVector(const VersionVector& vector) override;
    VersionVector LoadNodeVersionVector() const override;
    Version GetKeyVersion(const ConstTuple& key) override;
    KeyStoreStats GetStats() override;
    VersionedKeyStoreStats GetVersionedStats() override;
    std::pair<MutableBuffer, MutableBuffer>
    GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const override;
    void AddLocalUpdateHandler(KeyUpdateHandler handler) override;
    void AddRemoteUpdateHandler(KeyUpdateHandler handler) override;
    void ClearLocalRange(const KeyRangeQuery& query) override;
    // Does nothing: this store has no configuration of its own.
    void RegisterConfigManager(ActorRef configManager) override;

    // MetaStoreBackup: the underlying store's backup.
    void Backup(const boost::filesystem::path& destination) override;

    // MetaStoreObservable; the scope is accepted and not used. Ids are shared with the
    // strategies and count from 1. Deregistering an unknown id throws InvalidArgumentException
    // "Invalid registration id".
    std::uint32_t RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                   ActorRef observer, Scope scope) override;
    void DeregisterObserver(std::uint32_t id) override;

    // Tells the observers of applied transactions: for every observer in registration order, for
    // every list in order, the notifications whose user key the observer's filter accepts go to
    // it as one MetaStoreObserver::OnRemoteUpdates call at priority 0, never awaited; a list the
    // filter rejects whole sends nothing. The records are shared, not copied, among observers.
    // An observer that fails its call changes nothing here. A filter that throws stops the
    // delivery there (the calls sent so far stay sent) and the exception propagates; so does
    // InternalErrorException when a call is due outside an actor's task.
    // REQUIRES: runs on the owning actor's fiber (the calls are sent from that actor).
    void DeliverNotifications(const std::vector<NotificationsTransaction>& pending) const;

    // ConflictResolvable; ids as for observers.
    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    // Called by the owner when its actor starts: loads the sync time (rebuilding it from the
    // version index), logs it, begins the flush cycle on the owning actor and starts the
    // metadata garbage collector.
    // REQUIRES: runs on the owning actor's fiber.
    void Start();

    // Called by the owner when it stops: flushes when asked, lets the underlying store finish
    // its outstanding work and releases it. The store must not be used afterwards.
    void Stop(bool flush);

    // For the parts of the store that read the underlying records directly (the conflict
    // resolver, the update iterator, the collectors).
    const std::shared_ptr<ConsistentKeyStoreBase>& GetKeyStore() const { return keyStore; }
    NodeId GetNodeId() const { return nodeId; }
    // Replaces previous records and repairs duplicates (on the authoritative store) for the
    // apply paths.
    const KeyVersionsHelper& GetKeyVersions() const { return keyVersions; }
    // True for the authoritative store (node id 0).
    bool IsAuthority() const { return nodeId == 0; }
    // The store's current sync time, not a copy: it moves with every commit and apply.
    const VersionVector& GetCurrentSyncTime() const { return syncTime; }
    // The sync time last written to record (0, 1).
    const VersionVector& GetPersistedSyncTime() const { return persistedSyncTime; }
    std::int32_t GetRejectUnresolvedConflicts() const { return rejectUnresolvedConflicts; }
    // The registered strategies and observers, in registration order.
    const std::vector<VersionedKeyStoreRegistration>& GetResolutionStrategies() const
    {
        return strategies;
    }
    const std::vector<VersionedKeyStoreRegistration>& GetObservers() const { return observers; }
    const KeyUpdateHandler& GetRemoteUpdateHandler() const { return remoteUpdateHandler; }
    std::uint32_t GetMaxApplyBatchOps() const { return maxApplyBatchOps; }
    std::uint64_t GetFetchTimeThresholdMs() const { return fetchTimeThresholdMs; }
    // The optional prefixes as base, the skipped ones as extra, the alternate skip list (its own
    // entries, then the skipped ones) as all.
    const KeyPrefixLists& GetKeyPrefixLists() const { return prefixLists; }
    // The strategy that settles what no registered strategy settles.
    DefaultConflictResolver& GetDefaultResolver() { return defaultResolver; }
    const Tuple& GetGcMarkerPrefix() const { return gcMarkerPrefix; }
    // The metadata garbage collector; null when the store has none.
    MetadataGC* GetMetadataGC() const { return metadataGC.get(); }

private:
    struct ApplyState;

    // The apply loop of ApplyUpdates (range mode off) and ApplyRanges (on).
    std::uint64_t RunApplyLoop(TupleIterator& updates, const VersionVector& theirTime,
                               bool rangeMode);
    // Commits the uncommitted batch when it holds any operation (the authority first drops the
    // puts that later puts of the same key superseded), then delivers and advances the sync time
    // and yields; an empty batch leaves the pending notifications waiting.
    void CommitPending(ApplyState& state, bool rangeMode);
    // Tells the observers of the pending transactions and, unless in range mode, merges their
    // versions into the sync time.
    void DeliverAndAdvance(ApplyState& state, bool rangeMode);

    // Writes the sync time to (0, 1) when it changed or when forced. Unforced, the persisted
    // value is named as the old value the checksum layer needs (before Start, the record as it
    // is); forced, none is.
    void PersistSyncTime(bool forced);
    void LoadSyncTime();
    // Raises `vector`'s entry of the node to the counter of its last index record; never lowers.
    void RebuildNodeEntry(NodeId node, VersionVector& vector);
    // Raises `vector`'s entry of the version's node to its counter (logging the reconstruction);
    // a lower or equal counter changes nothing.
    void RaiseEntry(const Version& last, VersionVector& vector);
    // Sends a call of `operation` to the owning actor after the delay.
    template <typename Method, typename... Args>
    void SendToOwnerDelayed(std::int64_t delayMs, Method operation, Args... args);

    std::shared_ptr<ConsistentKeyStoreBase> keyStore;
    NodeId nodeId;
    KeyVersionsHelper keyVersions;
    std::uint32_t maxApplyBatchOps;
    KeyPrefixLists prefixLists;
    Tuple gcMarkerPrefix;
    std::unique_ptr<MetadataGC> metadataGC;
    VersionVector syncTime;
    VersionVector persistedSyncTime;
    // Whether record (0, 1) is known to hold persistedSyncTime: set by Start and by every write.
    bool persistedSyncTimeStored = false;
    std::int32_t rejectUnresolvedConflicts;
    std::vector<VersionedKeyStoreRegistration> strategies;
    DefaultConflictResolver defaultResolver;
    std::uint64_t fetchTimeThresholdMs;
    mutable VersionedKeyStoreStats stats;
    std::uint32_t nextRegistrationId = 1;
    std::vector<VersionedKeyStoreRegistration> observers;
    KeyUpdateHandler localUpdateHandler;
    KeyUpdateHandler remoteUpdateHandler;
    ThresholdLogger flushMonitor;
    bool mergeValues;
    std::unique_ptr<MonotonicClockBase> clock;
};

} // namespace V3
