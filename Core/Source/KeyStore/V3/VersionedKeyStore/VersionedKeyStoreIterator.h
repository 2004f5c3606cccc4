#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <cstddef>
#include <vector>

namespace V3 {

// What the versioned key store's GetIterator returns: the live user keys of a range with their
// current values, as plain tuples without version elements, in the store's key order. The whole
// result is read when the iterator is built; afterwards it walks its own copy only, so it sees no
// later writes, needs no lock and may outlive the call that made it. A key with several live
// records (duplicates) appears once per record, each time under the same user key.
class VersionedKeyStoreIterator final : public TupleIterator
{
public:
    // Reads the live records of the query's range from the store into the iterator and leaves
    // it on the first entry. Only the range and the two limits of the query count (all ones: no
    // limit); the total of key and value sizes may reach the byte limit but not exceed it. The
    // first record is taken even when it alone exceeds the byte limit, so that a caller paging
    // by the last key it got always moves on; HasMore tells that the range holds more.
    // Errors of the store pass through; the iterator then holds what was read before.
    static void FetchLiveRange(VersionedKeyStoreIterator& iterator, ConsistentKeyStoreBase& store,
                               const KeyRangeQuery& query);

    bool IsValid() const override { return current < entries.size(); }
    // True when a limit of the query cut the result short.
    bool HasMore() const override { return limitReached; }
    bool IsBypassed() const override { return false; }
    // REQUIRES: IsValid().
    ConstTuple GetKey() const override;
    ConstTuple GetValue() const override;
    void MoveFirst() override { current = 0; }
    // At the end it does nothing.
    void MoveNext() override;

private:
    // Where one entry's key and value lie in `bytes`.
    struct Entry
    {
        std::size_t keyOffset;
        std::size_t keySize;
        std::size_t valueSize;
    };

    // Copies the key, then the value, to the end of `bytes`.
    void Append(const MemRange& key, const MemRange& value);

    // Every key and value read, one after the other in one buffer: one copy of each record and
    // no allocation of its own (a range read copies up to many thousands of records).
    std::vector<char> bytes;
    std::vector<Entry> entries;
    std::size_t current = 0;
    bool limitReached = false;
};

} // namespace V3
