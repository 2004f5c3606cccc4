#pragma once

#include "KeyStore/Common/KeyStore.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/MetaStore/AdapterExitCounters.h"

#include <memory>
#include <vector>

// The bottom stage's shared part: the only code of the chain that touches the byte key store.
// Key-store keys and values are the complete encoded boxed tuples. Reads are raw iterators over
// the query's range (limits and flags are left to the stages above); a commit writes all updates
// of all its sets in one key-store write batch; the prepare helpers fill in previous values from
// a snapshot. Per-update detail is logged at trace level only. Not thread-safe.
class MetaStoreAdapterCommon : public MetaStoreStage,
                               public StageAccessor,
                               public MetaStoreUpdater,
                               public MetaStoreAdapterPerformance
{
public:
    MetaStoreAdapterCommon(const Logger& parent, std::shared_ptr<KeyStore> keyStore,
                           int stageFlags);

    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;

    // Writes every update of every set, in order, into one batch and commits it. A bad key or
    // value throws BadValueException before anything is written; the counters of the updates
    // met before stay counted.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    void Flush() override { keyStore->Flush(); }

    AdapterExitCounters GetPerformance() const override { return counters; }

protected:
    // RemoteData sets go to PrepareRangeUpdates, every other set to PrepareRandomUpdates.
    void PrepareUpdatesCommon(MetaStoreUpdates& updates, const SnapshotHandle* snapshot);

    // Gives every update whose key is stored the stored value as previous value.
    void PrepareRandomUpdates(MetaStoreUpdates& updates, const SnapshotHandle* snapshot);

    // The set is the complete new content of its range: stored keys of the range that it does
    // not mention become deletes (previous value: the stored one), mentioned stored keys get
    // their previous value. Throws InvalidArgumentException "No range in updates" without a
    // range.
    void PrepareRangeUpdates(MetaStoreUpdates& updates, const SnapshotHandle* snapshot);

    const std::shared_ptr<KeyStore>& GetKeyStore() const { return keyStore; }

private:
    void PrepareWriteBatch(const MetaStoreUpdates& updates, WriteBatch& batch);
    void CountUpdate(const MetaStoreUpdate& update);

    std::shared_ptr<KeyStore> keyStore;
    AdapterExitCounters counters;
};
