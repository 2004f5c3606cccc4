#pragma once

#include "KeyStore/Common/KeyStore.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StageFirstRecordReader.h"
#include "MetaStore/Common/StageRecordStamp.h"
#include "MetaStore/MetaStore/AdapterExitCounters.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The bottom stage's shared part: the only code of the chain that touches the byte key store.
// Key-store keys and values are the complete encoded boxed tuples. Reads are raw iterators over
// the query's range (limits and flags are left to the stages above); a commit writes all updates
// of all its sets in one key-store write batch; the prepare helpers fill in previous values from
// a snapshot. Per-update detail is logged at trace level only. Not thread-safe.
class MetaStoreAdapterCommon : public MetaStoreStage,
                               public StageAccessor,
                               public StageFirstRecordReader,
                               public StageFirstRecordFinder,
                               public StageRecordStamp,
                               public MetaStoreUpdater,
                               public MetaStoreAdapterPerformance
{
public:
    MetaStoreAdapterCommon(const Logger& parent, std::shared_ptr<KeyStore> keyStore,
                           int stageFlags);

    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // The key store's write count: what a read shows is the store's records alone.
    std::optional<std::uint64_t> GetRecordStamp(const ConstBoxedKey& key) const override;

    // The key store's first record of the boxed range, read in place.
    bool VisitFirst(KeySpace space, const TupleRange& range,
                    const TupleKeyStore::RecordVisitor& visit) override;

    // The key store's records of the query's boxed range, read in place with one positioning
    // (the query's snapshot, limits and flags are ignored, as GetIterator ignores them).
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) override;

    // Writes every update of every set, in order, into one batch and commits it. A bad key or
    // value throws BadValueException before anything is written; the counters of the updates
    // met before stay counted.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    void Flush() override { keyStore->Flush(); }

    AdapterExitCounters GetPerformance() const override { return counters; }

protected:
    // The keys that earlier update sets of one commit change, each with its value after those
    // sets (none: deleted). Later sets of the same commit take their previous values from here,
    // since the snapshot does not see what the commit has not written yet.
    using PendingValues = std::map<BoxedKey, std::optional<BoxedValue>, std::less<>>;

    // RemoteData sets go to PrepareRangeUpdates, every other set to PrepareRandomUpdates. Then
    // the set's changes are recorded in pending (when given) for the sets after it.
    void PrepareUpdatesCommon(MetaStoreUpdates& updates, const SnapshotHandle* snapshot,
                              PendingValues* pending = nullptr);

    // Gives every update the key's current value as previous value: the pending one when an
    // earlier set changed the key, else the stored one. A key that holds nothing gets none,
    // whatever the caller put there.
    void PrepareRandomUpdates(MetaStoreUpdates& updates, const SnapshotHandle* snapshot,
                              const PendingValues* pending = nullptr);

    // The set is the complete new content of its range: keys of the range that it does not
    // mention become deletes (previous value: the current one), mentioned keys get their current
    // value as previous value, or none when they hold nothing; keys outside the range keep their
    // place and get their current value too. The current content is the snapshot's under the
    // pending values. Throws InvalidArgumentException "No range in updates"
    // without a range.
    void PrepareRangeUpdates(MetaStoreUpdates& updates, const SnapshotHandle* snapshot,
                             const PendingValues* pending = nullptr);

    const std::shared_ptr<KeyStore>& GetKeyStore() const { return keyStore; }

private:
    void PrepareWriteBatch(const MetaStoreUpdates& updates, WriteBatch& batch);
    void CountUpdate(const MetaStoreUpdate& update);
    // The key's value now: the pending one when an earlier set of the commit changed it, else
    // the snapshot's; none when it holds nothing.
    std::optional<BoxedValue> ReadCurrentValue(const ConstBoxedKey& key,
                                               const SnapshotHandle* snapshot,
                                               const PendingValues* pending);
    void KeepUnstored(MetaStoreUpdate& update, const BoxedRange& range,
                      const SnapshotHandle* snapshot, const PendingValues* pending,
                      const void* address, bool trace);

    std::shared_ptr<KeyStore> keyStore;
    AdapterExitCounters counters;
    // The boxed bounds of VisitFirst, kept between calls so that a read allocates nothing.
    std::string boxedBounds;
    // Per key space, how the walks over a set's keys of that space went lately (the walks that
    // ran out in a row, the sets since the space's last walk): a space whose keys lie far apart
    // is read by lookups alone, with a walk now and then to find out whether that changed.
    std::array<std::uint8_t, 256> spentWalks{};
    std::array<std::uint8_t, 256> setsSinceWalk{};
};
