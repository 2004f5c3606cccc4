#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <cstdint>
#include <functional>

namespace V3 {

// Batches of record removals are committed once they hold this many operations.
inline constexpr std::uint64_t CollectionBatchOps = 5000;

// Removes every record between `begin` and `end` (both included) whose raw key `collectable`
// accepts, together with its version-index record, each delete naming the value it removes.
// The deletes are committed in batches of CollectionBatchOps operations or more; after each the
// walk goes on from the last key seen, on a new iterator. With `stopAfterOneBatch` the walk ends
// after the first full batch. Returns the number of delete operations committed (two per
// removed record). REQUIRES: the range holds records of kinds 1, 2 or 3 only.
std::uint64_t CollectRecords(ConsistentKeyStoreBase& store, const Tuple& begin, const Tuple& end,
                             const std::function<bool(const ConstTuple&)>& collectable,
                             bool stopAfterOneBatch);

} // namespace V3
