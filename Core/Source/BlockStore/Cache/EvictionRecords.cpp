/*
 * Builds the keys and key ranges under which the eviction's records are stored, and reads the
 * number back out of a key; nothing here touches the store itself.
 */
#include "BlockStore/Cache/EvictionRecords.h"

#include "BlockStore/Cache/CacheRecords.h"

namespace BlockStore::EvictionRecords {

Tuple CounterKey(std::uint8_t index)
{
    return CacheRecords::FixedKey(CacheRecords::evictionCountersPrefix, index);
}

Tuple PageSequenceKey(std::uint64_t page)
{
    return MakeTuple(CacheRecords::pageSequencePrefix, page);
}

Tuple SequencePageKey(std::uint64_t sequence)
{
    return MakeTuple(CacheRecords::sequencePagePrefix, sequence);
}

std::uint64_t NumberOf(const ConstTuple& key)
{
    return key.Get(1).ScalarAsUint64();
}

KeyRange AllPageSequences()
{
    return CacheRecords::MakeRange(
        MakeTuple(CacheRecords::pageSequencePrefix, std::uint32_t{0}),
        MakeTuple(CacheRecords::pageSequencePrefix, TupleElement::Max()));
}

KeyRange EvictionOrder()
{
    // The lower bound comes from SequencePageKey, so its number has the same 64-bit type as in the
    // stored keys, and the first sequence, 1, is still inside.
    return CacheRecords::MakeRange(
        SequencePageKey(1), MakeTuple(CacheRecords::sequencePagePrefix, TupleElement::Max()));
}

} // namespace BlockStore::EvictionRecords
