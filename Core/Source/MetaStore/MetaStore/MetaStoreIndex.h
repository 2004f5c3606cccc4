#pragma once

#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageUpgradeProcedure.h"

#include <vector>

// Two records of one commit claim the same index key, or (with the extra checks on) a new index
// key is already stored for another record. Thrown wrapped in ExceptionWrapper with the entry
// (and the stored value) as extra arguments.
class IndexKeyCollision : public InternalErrorException
{
public:
    IndexKeyCollision()
        : InternalErrorException("Index key not unique!")
    {}
};

// The stage named "Index" that keeps the store's secondary indexes up to date. An index turns a
// record into at most one entry of the same store (StageIndexBuilder). At commit, after the
// stages below have filled in the previous values, the stage derives from every update the index
// entries to put, replace or delete, checks that no index key is claimed twice, and adds them to
// the same update set, so the records and their index entries are written in one batch. An index
// update for a key the set already changes is dropped: the set's own update wins.
//
// Works with whatever StageAccessor and MetaStoreUpdater lie below it, found by Init. Runs on the
// store's thread; not thread-safe.
class MetaStoreIndex : public MetaStoreStage,
                       public MetaStoreUpdater,
                       public StageIndexControl,
                       public StageUpgradeProcedure
{
public:
    explicit MetaStoreIndex(const Logger& parent);

    // Passes Init down, then reads "keyStore.ExtraChecks" (default false) from the settings and
    // finds the nearest accessor and updater below. Throws what the settings conversion throws.
    void Init() override;

    // Passed to the updater below (nothing without one).
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // Adds the index updates of every set, in order, then commits through the updater below.
    // REQUIRES: the sets were prepared, so that their updates carry the previous values. Throws
    // IndexKeyCollision before anything is written when a set claims an index key twice (or, with
    // the extra checks on, claims one stored for another record); the index updates already
    // added to earlier sets of the call stay there. Exceptions of the builders and of the lower
    // stages pass unchanged.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // Passed to the updater below (nothing without one).
    void Flush() override;

    // Keeps a copy; every later commit evaluates it for each update of the key spaces the index
    // names (of every space when it names none). No check for duplicates. An index whose filter
    // or builder is empty makes the commits (or IsIndexRange) throw std::bad_function_call.
    void RegisterIndex(const StageIndexBuilder& index) override;

    // True when some registered index's filter accepts both bounds of the range.
    bool IsIndexRange(const BoxedRange& range) const;
    bool IsIndexedRange(const BoxedRange& range) override { return IsIndexRange(range); }

    // Deletes every key of the query's range, with the index entries of the dropped records, in
    // one batch through this stage's own prepare and commit. An empty range writes nothing.
    // Throws InvalidStateException when no stage below answers reads.
    void DropKeys(const StageQuery& query) override;

private:
    // The index updates of one set under construction, found by index key.
    struct IndexUpdates
    {
        MetaStoreUpdates set;

        MetaStoreUpdate* Find(const ConstBoxedKey& key);
        void Add(MetaStoreUpdate&& update);
    };

    void SetUpIndices(MetaStoreUpdates& updates);
    void AddIndexUpdates(const MetaStoreUpdate& update, IndexUpdates& indexUpdates);
    void ReplaceIndexKey(BoxedKeyValue&& entry, const BoxedValue& oldValue,
                         IndexUpdates& indexUpdates);
    void UpdateIndexKey(BoxedKeyValue&& entry, IndexUpdates& indexUpdates);
    void DeleteIndexKey(BoxedKeyValue&& entry, IndexUpdates& indexUpdates);
    void CheckForDuplicates(const MetaStoreUpdates& indexUpdates);

    bool extraChecks = false;
    StageAccessor* lowerAccessor = nullptr;
    MetaStoreUpdater* lowerUpdater = nullptr;
    std::vector<StageIndexBuilder> indexes;
};
