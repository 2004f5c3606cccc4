#pragma once

#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <cstdint>
#include <memory>

class StageAccessor;

// Walks the Floating or the SoftPin eviction index (CacheRecords.h) from a start key up to a
// cache-time bound, in lines: each line is one store query whose records (at most `batch`) are
// copied into memory before the query's iterator is released, so the caller may delete the
// records it visits while it iterates. When a line is used up, the next query starts at the
// first record that did not fit, so records deleted meanwhile are not seen.
//
// The accessor (the stage below the cache) must outlive the iterator. batch must not be 0.
// Used on the store actor only.
class CacheLineIterator : public StageIterator
{
public:
    // kind 1 reads the Floating index, any other value the SoftPin index. A start key that carries
    // only a key space stands for the first key of that index, whatever its space. Records whose
    // cache time is at most bound are returned. Positions on the first record.
    CacheLineIterator(StageAccessor* accessor, std::int32_t kind, const ConstBoxedKey& start,
                      std::uint64_t bound, std::uint32_t batch);

    bool IsValid() const override;
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstBoxedKey GetKey() const override;
    ConstBoxedValue GetValue() const override;
    // Starts over from the start key with a fresh query.
    void MoveFirst() override;
    void MoveNext() override;
    void SetBypassed(bool) override {}
    std::int32_t GetTag() const override;

private:
    // Queries the index from resumeKey and copies the next line.
    void LoadLine();
    // Copies at most batch records of the query (none when it is null), up to the bound, into
    // the line.
    void SetAndCopyIterator(const std::unique_ptr<StageIterator>& query);
    KeySpace GetIndexSpace() const;

    std::unique_ptr<StageIterator> line;
    StageAccessor* accessor;
    std::int32_t kind;
    std::uint64_t bound;
    std::uint32_t batch;
    BoxedKey resumeKey;
    BoxedKey startKey;
    bool more = true;
};
