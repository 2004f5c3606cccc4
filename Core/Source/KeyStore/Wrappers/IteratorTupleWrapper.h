#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A TupleIterator over a batch of key/value pairs taken once, at construction, within a count
// limit and a byte limit (keys' plus values' bytes; all bits set: no limit). A pair that would
// take the total beyond the byte limit is left out, except a first pair larger than the whole
// limit, which comes alone so that a caller paging from its last key always moves on. Both forms
// start positioned on their first pair and are used by one thread at a time.
//
// IteratorTupleWrapper<Tuple> owns copies of the pairs it takes from another tuple iterator, so
// nothing of the source (its store, its snapshot, its locks) outlives the construction.
// IteratorTupleWrapper<ConstTuple> holds views of pairs whose bytes belong to its creator, such
// as the records of one incoming transaction.
template <typename Element>
class IteratorTupleWrapper;

// How much of a batch the two limits admit, pair by pair.
class IteratorBatchLimits
{
public:
    IteratorBatchLimits(std::uint64_t maxCount, std::uint64_t maxBytes)
        : maxCount(maxCount)
        , maxBytes(maxBytes)
    {}

    // Whether the next pair, of `bytes` bytes, is taken after `taken` pairs; sets
    // IsLimitReached when a limit stops the batch here or the pair is an oversized first one,
    // after which Admits answers false.
    bool Admits(std::size_t taken, std::uint64_t bytes);

    bool IsLimitReached() const { return limitReached; }

private:
    std::uint64_t maxCount;
    std::uint64_t maxBytes;
    std::uint64_t total = 0;
    bool limitReached = false;
};

// The walk over a batch once taken, the same for both forms.
template <typename Element>
class TakenPairsIterator : public TupleIterator
{
public:
    bool IsValid() const override { return position < pairs.size(); }
    bool HasMore() const override { return hasMore; }
    bool IsBypassed() const override { return bypassed; }
    // REQUIRES: IsValid().
    ConstTuple GetKey() const override { return pairs[position].first; }
    ConstTuple GetValue() const override { return pairs[position].second; }
    void MoveFirst() override { position = 0; }
    // Does nothing at the end.
    void MoveNext() override
    {
        if (IsValid())
        {
            ++position;
        }
    }

protected:
    std::vector<std::pair<Element, Element>> pairs;
    bool hasMore = false;
    bool bypassed = false;

private:
    std::size_t position = 0;
};

template <>
class IteratorTupleWrapper<Tuple> final : public TakenPairsIterator<Tuple>
{
public:
    // Reads `source` forward from its current position. HasMore is true when a limit stopped
    // the copy, or when the source still had pairs; else it is the source's own HasMore.
    // IsBypassed is the source's. Errors of the source propagate.
    IteratorTupleWrapper(TupleIterator& source, std::uint64_t maxCount, std::uint64_t maxBytes);
};

template <>
class IteratorTupleWrapper<ConstTuple> final : public TakenPairsIterator<ConstTuple>
{
public:
    using Pairs = std::vector<std::pair<ConstTuple, ConstTuple>>;

    // Keeps the views of `pairs` that the limits admit; the bytes behind them must outlive the
    // wrapper. HasMore answers `limitReached`, or true when the limits left pairs out;
    // IsBypassed answers `bypassed`.
    IteratorTupleWrapper(Pairs pairs, std::uint64_t maxCount, std::uint64_t maxBytes,
                         bool limitReached, bool bypassed);
};
