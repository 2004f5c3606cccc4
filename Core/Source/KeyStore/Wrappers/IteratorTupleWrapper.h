#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/TupleIterator.h"

#include <cstdint>
#include <utility>
#include <vector>

// A TupleIterator over owned copies of what another tuple iterator yields from where it stands,
// so that nothing of the source (its store, its snapshot, its locks) outlives the construction.
// The copy stops at the key-count limit, and before the pair that would take the keys' and
// values' bytes beyond the size limit (all bits set: no limit). HasMore is true when the source
// still had pairs at that point, else the source's own HasMore; IsBypassed is the source's. The
// copy starts positioned on its first pair. Used by one thread at a time.
class IteratorTupleWrapper final : public TupleIterator
{
public:
    // Reads `source` forward from its current position.
    IteratorTupleWrapper(TupleIterator& source, std::uint64_t maxKeys, std::uint64_t maxSize);

    bool IsValid() const override { return position < pairs.size(); }
    bool HasMore() const override { return hasMore; }
    bool IsBypassed() const override { return bypassed; }
    // REQUIRES: IsValid().
    ConstTuple GetKey() const override { return pairs[position].first; }
    ConstTuple GetValue() const override { return pairs[position].second; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override;

private:
    std::vector<std::pair<Tuple, Tuple>> pairs;
    std::size_t position = 0;
    bool hasMore = false;
    bool bypassed = false;
};
