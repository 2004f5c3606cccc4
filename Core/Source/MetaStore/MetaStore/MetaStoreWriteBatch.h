#pragma once

#include "KeyStore/Common/TupleWriteBatch.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/RangeUpdate.h"

#include <cstdint>
#include <vector>

// The write batch of the metadata store. It only collects: puts and deletes of tuple keys become
// one update set of the App key space (values boxed without version data, one update per key,
// the last one given winning), and range statements become range updates. The store takes both
// out when it commits the batch. Validates nothing and touches no store; used by one thread at a
// time, shared between the caller and the store.
class MetaStoreWriteBatch : public TupleWriteBatch
{
public:
    MetaStoreWriteBatch() = default;

    void Put(const ConstTuple& key, const ConstTuple& value) override;
    void Delete(const ConstTuple& key) override;

    // Always throws NotImplementedException: the batch's entries are boxed updates.
    void Visit(const Visitor& visitor) const override;

    // The number of updates held.
    std::uint64_t GetSize() const override { return updates.Size(); }

    // Record a range update of kind 1 (held in full) or 2 (dropped) over the range boxed into the
    // App key space.
    void AddRange(const TupleRange& range) override;
    void DeleteRange(const TupleRange& range) override;

    // Recorded for the store's commit, which checks the key after its prepare pass: true.
    bool RequireAbsent(const ConstTuple& key) override;

    // Sets the committed flag. A batch committed before is logged as a warning, with its first
    // update's key and value length when it holds updates, and the commit goes on.
    void MarkCommitted();
    bool IsCommitted() const { return committed; }

    // Exchange the batch's update set (range updates) with the caller's, normally empty, one.
    void SwapUpdates(MetaStoreUpdates& other) noexcept;
    void SwapRangeUpdates(RangeUpdates& other) noexcept;
    // The keys required absent, each as the range of that key alone.
    void SwapAbsentKeys(std::vector<TupleRange>& other) noexcept;

    const MetaStoreUpdates& GetUpdates() const { return updates; }
    const RangeUpdates& GetRangeUpdates() const { return rangeUpdates; }

private:
    MetaStoreUpdates updates;
    RangeUpdates rangeUpdates;
    std::vector<TupleRange> absentKeys;
    bool committed = false;
};
