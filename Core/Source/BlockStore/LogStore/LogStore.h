#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/LogStore/BlockReader.h"
#include "BlockStore/LogStore/BlockStoreAux.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "BlockStore/LogStore/HeldChainCommits.h"
#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/Helpers/DescriptorLoads.h"
#include "BlockStore/LogStore/IOStatsControl.h"
#include "BlockStore/LogStore/IOStatsUpdater.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "BlockStore/LogStore/LogStoreControl.h"
#include "BlockStore/LogStore/LogStoreParams.h"
#include "BlockStore/LogStore/LogStorePerformance.h"
#include "BlockStore/LogStore/ObjectBufferPool.h"
#include "BlockStore/LogStore/ObjectStoreAccessor.h"
#include "BlockStore/LogStore/OperationSet.h"
#include "Common/Utils/RandomUuid.h"
#include "ConfigManager/ConfigObserver.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EventTracer;

namespace BlockStore {

// The bottom stage of the block-store chain, the "LogStore" actor between the block cache and
// the object store. It keeps no file data: every block written becomes a new object of its own
// (header, the copied path of layout descriptors, the block) under a fresh random name, and the
// file's layout (root pointer and garbage-collection markers) is committed to the metadata store
// after the upload; a read finds each block through the layout and reads it with one ranged
// object read; a delete removes the layout and a truncate shortens it. Objects that fall out of a
// layout are left to garbage collection through markers.
//
// Lifecycle: data operations fail with ObjectStoreException "Invalid state!" (retriable) until
// the start hook has registered everything and enabled IO, and again from the beginning of the
// stop, which cancels the uploads in flight and waits for every write operation to end. Between
// start and stop it forwards remote changes of layout records upstream as invalidations,
// follows the object-store settings and flushes its IO statistics every 5 seconds.
//
// Everything runs on the actor; operations of one file are ordered by the operation set, and
// operations of different files, and their uploads, run concurrently.
class LogStore : public CallableActor<BlockStoreBase, BlockStoreAux, BlockStoreInvalidate,
                                      LogStoreControl, IOStatsControl, MetaStoreObserver,
                                      Config::ConfigObserver, ResolutionStrategy>,
                 public TupleKeyStore,
                 public ObjectStoreAccessor
{
public:
    static constexpr const char* ActorName = "LogStore";
    static constexpr const char* SettingsSection = "FilespaceConfig";
    static constexpr std::int64_t IOStatsFlushIntervalMs = 5000;

    // No actor call is made here; the file layout manager is built for the process's filespace
    // version.
    LogStore(ActorRef objectStore, ActorRef metaStore, ActorRef configManager,
             LogStoreParams params);
    ~LogStore() override;

    // BlockStoreBase. Put writes the request's block as a new object and commits the layout; a
    // request of several blocks is split into one-block Puts to this actor itself, and the
    // first failure in block order is rethrown. A metadata-only Put uploads nothing and returns
    // once the file's earlier write operations have committed. Get returns the blocks the
    // layout holds (fewer than asked where it has none), after every read it sent has ended;
    // the first failure in block order is rethrown. A block of an external file carries
    // Block::ExternalDataKey, a block read from an object never does. Truncate shortens the layout
    // to the boundary block and writes that block when it holds data; failed only by another
    // operation of the file it started behind, it goes again (a few times). Delete cancels the
    // file's uploads, waits for its operations and removes the layout, marking its objects for
    // collection.
    void Put(PutRequest* request) override;
    std::vector<Block> Get(GetRequest* request) override;
    void Truncate(TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    // A put flagged PutRequest::MORE_OF_FILE_FOLLOWS stores its object and leaves its layout
    // change held (in memory) for the file; the file's next put without the flag, a flush, a
    // truncate or a delete of the file commits what is held with its own change, in one step.
    // A stop drops what is held: the stored layout stays the file's last committed one. Until
    // the commit, Get and GetBlockVersions of the live file here read the blocks the held changes
    // wrote through what is held (this node sees its own rewrite) and the other blocks as stored
    // (also when another node committed the file since the held changes began), while other
    // nodes and snapshots read the stored layout.
    // Such a put reports the file's held layout (PutRequest::heldLayout): its root, the stored
    // root it builds on and the collection markers of the parts of its own objects that it
    // replaced since (a block stored twice), which its root no longer names. A RESUME_HELD_LAYOUT
    // put of a file with no operation and nothing held gives a reported layout back after a stop:
    // held again when the stored root is still its base, with those markers; nothing to do when
    // the stored root is its own or a commit took in its chain (PutRequest::heldLayoutCommitted:
    // one of this run; the last commit of a chain of the file that this node stored, which leaves
    // a record in the metadata store, HeldChainCommits, so that it is told after a restart even
    // once another node's commit replaced or cut what it stored; or a commit of this node whose
    // layout reads a block of the chain, which only a commit that took the chain in can have
    // stored), or the file holds a layout of the same chain (one that was never dropped, or one
    // built by puts that started from it). A layout the file holds
    // that puts built on the stored root without the given one (after a failed commit or a stop
    // dropped it) is dropped for it, and the put says so (PutRequest::heldLayoutReplaced): their
    // blocks must go again. When another node's commit moved the stored root on, the layout's
    // blocks are applied onto it and that is held (LayoutWriteHelper::RebaseLayout); a layout
    // whose blocks the stored root already reads is said to be committed. It throws
    // HeldLayoutOutdatedException when the file's stored layout was deleted since, or when this
    // node committed it since in a commit that no record tells took the layout in (one built
    // without it, or one that two later chains of the file replaced in the record and whose
    // layout reads no block of the chain),
    // InvalidArgumentException for bytes that are no reported layout and InvalidStateException
    // while the file has write operations running; nothing changes then. A flush whose commit fails
    // holds the changes again. A delete of a file that never had a stored layout leaves the layouts
    // reported for it resumable: their caller must forget them first. The flushes commit the held
    // changes of every file or of the given ones; nothing else is unwritten here.
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    // BlockStoreAux.
    void GetBlockVersions(BlockVersionRequest* request) override;

    // BlockStoreInvalidate: forwarded upstream when a live target was injected.
    void Invalidate(const FileId& fileId, BlockInterval blocks, bool deleted) override;
    void InjectDependencyActors(ActorRefWeak upstream) override;
    void AwaitInvalidations() override;
    void AwaitFileInvalidations(const VecINodeIds& fileIds) override;

    // LogStoreControl and IOStatsControl.
    LogStorePerformance GetPerformance() override;
    void FlushIOStats() override;
    IOStats GetIOStats() override;
    void PeriodicIOStatsFlush() override;

    // A remote PUT or DELETE of a file's root-pointer record invalidates the whole file upstream.
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;

    // A change of "FilespaceConfig"."reconfigureSequence" takes the section's bucket name and
    // object prefix, rebuilds the block reader with them and reconfigures the object store.
    void OnConfigChanged(const Config::SettingList& settings) override;

    // Below filespace version 4, on the live filespace, the log store registers at start as the
    // resolution strategy of the layout records (filtered as its layout observer) and answers
    // with V3::FileLayoutConflicts; it deregisters at stop. Without that strategy (another
    // version, a snapshot, after the stop) a call throws ActorStoppedException.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // No filter of its own: an empty function.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

    // TupleKeyStore face over the metadata store, at the priority of the message being served
    // (Flush at priority 0); the IO statistics go through it.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    void Flush() override;

    // ObjectStoreAccessor for the layout helpers: counted in the performance counters and the
    // IO statistics.
    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* target, std::uint64_t offset,
                       GetObjectOptions options) override;
    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retryStrategy) override;

    // Data operations that are still running answer what arrives while the stop waits for them.
    bool ReceivesWhileStopping() const override { return true; }

protected:
    void OnStart() override;
    // The stop hook: disables IO, cancels the uploads, waits for every write operation, then
    // deregisters, flushes the IO statistics and releases the store references.
    void StopChildren() override;

private:
    using PrepareFunction = MemRange (*)(const boost::uuids::uuid&, PutRequest*,
                                         BasicMutableBuffer*, Layout::ManagerContext*);
    using CommitFunction = void (*)(const FileId&, Layout::ManagerContext*);

    [[noreturn]] static void RaiseInvalidStateException();
    void CheckIOEnabled() const;

    Layout::ManagerContext MakeManagerContext(WriteOperation* operation = nullptr);
    void CreateBlockReader();

    bool SplitMultiBlockPut(PutRequest* request);
    void PutBlocks(PutRequest* request, WriteOperation& operation);
    void CommitOperation(WriteOperation& operation);
    void CommitHeldLayout(const FileId& id);
    // Writes the file's held layout into the request, reading its base first when it has none.
    void ReportHeldLayout(PutRequest* request, WriteOperation& operation);
    void ResumeHeldLayout(PutRequest* request);
    void SaveLayout(WriteOperation& operation);
    void AwaitPut(WriteOperation& operation, const boost::uuids::uuid& physId, MemRange object,
                  ObjectStoreRetryStrategy retryStrategy);
    // One attempt of Truncate: the shortening and then the boundary block's write.
    void TruncateOnce(TruncateRequest* request, std::uint32_t sizeInBlocks, bool holdsData);
    // The most attempts of a truncation that fails each time with a failure passed on from
    // another operation of the file.
    static constexpr std::uint32_t maxTruncateAttempts = 8;
    void TruncateOperation(WriteOperation& operation, const FileId& fileId,
                           std::uint32_t sizeInBlocks);
    // Points the read's context at a copy of the file's uncommitted layout, when it has one.
    void ViewHeldLayout(const FileId& id, LayoutState& view, Layout::ManagerContext& context);
    std::vector<Block> ReadBlocks(const RequestLayout& layout, GetRequest* request);
    void CollectReads(GetDataContext& context);
    void AddWriteCounters(const WriteOperation& operation,
                          std::chrono::steady_clock::time_point start);

    void RegisterLayoutObserver();
    void DeregisterLayoutObserver();
    void RegisterConflictStrategy();
    void DeregisterConflictStrategy();
    void ScheduleIOStatsFlush();

    EventTracer* tracer;
    ActorRef objectStore;
    ActorRef metaStore;
    ActorRef configManager;
    ActorRefWeak upstream;
    std::string bucketName;
    std::string objectPrefix;
    NodeId nodeId;
    FilespaceVersion filespaceVersion;
    std::int32_t snapshotId;
    std::optional<LayoutUpgrader> layoutUpgrader;
    UuidGenerator uuidGenerator;
    std::uint64_t operationCounter = 0;
    // The held layouts reported (PutRequest::heldSequence).
    std::uint64_t heldReports = 0;
    // Data operations are served only while set: from the end of the start to the beginning of
    // the stop.
    bool ioEnabled = false;
    std::unique_ptr<DescriptorCache> descriptorCache;
    DescriptorLoads descriptorLoads;
    std::unique_ptr<OperationSet> operationSet;
    ObjectBufferPool objectBuffers;
    LogStorePerformance performance;
    std::unique_ptr<IOStatsUpdater> ioStatsUpdater;
    std::shared_ptr<ObjectLayout::LayoutKvHelperBase> layoutKvHelper;
    std::unique_ptr<FileLayoutManagerBase> fileLayoutManager;
    // The metadata store at the file layout manager's priority, for the layout records the log
    // store writes in one commit with a root (HeldChainCommits).
    std::unique_ptr<TupleKeyStore> layoutRecords;
    HeldChainCommits::Known knownChains;
    std::unique_ptr<BlockReader> blockReader;
    std::vector<std::uint32_t> observerIds;
    std::unique_ptr<ResolutionStrategy> layoutConflicts;
    // The store numbers its strategies from 0: the id alone cannot say whether one is registered.
    std::optional<std::uint32_t> strategyId;
    PrepareFunction prepareFunction;
    CommitFunction commitFunction;
};

} // namespace BlockStore
