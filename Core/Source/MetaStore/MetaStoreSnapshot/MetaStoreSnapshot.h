#pragma once

#include "Actors/EventHandlers.h"
#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/ConstBoxedValue.h"
#include "MetaStore/Common/MetaStoreSnapshotParams.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/SnapshotInfo.h"
#include "MetaStore/Common/SnapshotManagerControl.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageProcControl.h"
#include "MetaStore/Common/StageStoredProc.h"
#include "MetaStore/Common/StageUpgradeProcedure.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SnapshotConfigBase;

// The stage that makes metadata snapshots readable. A snapshot's copy of a record lives in the
// same store as the live record, under a snapshot key (SnapshotKeyWrap.h). Every read carries a
// snapshot id: the live id (all ones) passes straight to the stages below at the cost of one
// comparison; any other id has the read's range rewritten into the snapshot's keys on the way
// down and the keys rewritten back on the way up. Procedure results, procedures registered
// through the stage and index definitions get the same rewriting; updates pass unchanged.
// Reverse reads of a snapshot and dropping snapshotted keys are refused.
//
// The stage also keeps the list of known snapshots, read from the snapshot configuration, and
// tells subscribed handlers about it. Runs on the thread of the actor that hosts the store;
// nothing is caught, so errors of the stages below reach the caller unchanged.
class MetaStoreSnapshot : public MetaStoreStage,
                          public MetaStoreUpdater,
                          public SnapshotManagerControl,
                          public SnapshotObservable,
                          public StageAccessor,
                          public StageFirstRecordFinder,
                          public StageIndexControl,
                          public StageStoredProc,
                          public StageProcControl,
                          public StageUpgradeProcedure
{
public:
    // Tells whether a record belongs to the snapshotted data.
    using SnapshotFilter = std::function<bool(const ConstBoxedKey&, const ConstBoxedValue&)>;

    // The stage "Snapshot" over the configuration (taken over). The parameters' filter, over
    // unboxed keys and values, becomes the snapshot filter; without one every record counts as
    // snapshotted. Throws InvalidArgumentException for a null configuration.
    MetaStoreSnapshot(const Logger& parent, std::unique_ptr<SnapshotConfigBase> config,
                      const MetaStoreSnapshotParams& params);
    ~MetaStoreSnapshot() override;

    // Opens the stages below, then finds the interfaces this stage forwards to.
    void Open() override;

    // A live query gets the lower stage's iterator itself. A snapshot query reads the lower stage
    // over the wrapped range, without the caller's limits, filter, resume key or flags, and
    // yields plain keys. Throws InvalidStateException without a lower accessor.
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;

    // Live data only: throws NotImplementedException "Reverse iterator not implemented for
    // snapshots!" (the range as an extra argument) for a snapshot query.
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // A live read goes to the stage below's first-record road; a snapshot's read walks the
    // unwrapping iterator, whose records are read whole.
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) override;

    // Passed to the lower updater unchanged; InvalidStateException without one.
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    void Flush() override;

    // Registers a snapshot-aware copy of the index with the lower index control: snapshot keys
    // are judged by their plain keys and get their index entries (of space 1 only, and only
    // those the snapshot filter accepts) wrapped for their snapshot. Does nothing without a
    // lower index control.
    void RegisterIndex(const StageIndexBuilder& index) override;
    // Passed to the lower index control unchanged; false without one.
    bool IsIndexedRange(const BoxedRange& range) override;

    // Reads the snapshot list the first time it succeeds; later calls do nothing.
    void LoadSnapshots() override;

    // Adds the handler (unless an equal one is registered) and answers one entry per known
    // snapshot, in list order, each marked as existing. Does not read the list.
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;

    // Runs the procedure below. Unless the call comes from the synchroniser, a result whose first
    // range lies in a snapshot space comes back with plain ranges and keys (cursors stay snapshot
    // keys); AssertionFailedException "Client doesn't support physical snapshot keys" for a
    // record of space 61. InvalidStateException without a lower procedure stage.
    StageProcResult InvokeProc(const ProcParams& params, ProcOrigin origin) override;

    // Registers the procedure, wrapped to run with a SnapshotProcContext, with the first stage
    // below that takes procedures (searched at every call). Throws InvalidStateException "No
    // StageProcControl under snapshots!" when there is none; nothing is registered then.
    void RegisterProcedure(const std::string& name, const StageProcDefinition& body) override;

    // Throws NotImplementedException "DropKeys for snapshotted keys is not implemented" when the
    // snapshot filter accepts the range's begin or end key; else passed to the lower stage
    // (InvalidStateException without one).
    void DropKeys(const StageQuery& query) override;

    // Reads the list again from the configuration, whether or not it was read before, and sorts
    // it by the hub's (node 0) counter of each snapshot's version vector.
    void ReadSnapshots();

    // Replaces the record of the same id, or appends a copy when the id is new.
    void AddOrUpdateSnapshot(const SnapshotInfo& info);

    // Erases the record at the position and returns a copy of it with its state set to deleted.
    // REQUIRES: position is a valid position of GetSnapshots().
    SnapshotInfo RemoveSnapshot(SnapshotList::const_iterator position);

    const SnapshotList& GetSnapshots() const { return snapshots; }

protected:
    // Tells every handler about the snapshot, in registration order.
    void NotifySnapshotHandlers(const SnapshotInfo& info, bool exists);

private:
    std::unique_ptr<SnapshotConfigBase> config;
    StageAccessor* lowerAccessor = nullptr;
    LowerFirstRecordRoad lowerRoad;
    MetaStoreUpdater* lowerUpdater = nullptr;
    StageIndexControl* lowerIndexControl = nullptr;
    StageStoredProc* lowerStoredProc = nullptr;
    StageUpgradeProcedure* lowerUpgrade = nullptr;
    SnapshotFilter filter;
    bool loaded = false;
    SnapshotList snapshots;
    EventHandlers<SnapshotEntry> handlers;
};
