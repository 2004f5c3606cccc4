#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/StageKeyRangeData.h"

#include <cstdint>

// How a snapshot's copy of a record is keyed in the store beside the live record. The key of the
// copy of plain key K in snapshot S is the boxed key (62, uint32 S, sub-tuple of K's whole boxed
// tuple): the copies of one snapshot sort together and, inside it, in the order of their plain
// keys. Space 61 holds physical snapshot keys of the same layout; the client reads them never.

namespace SnapshotKeyWrap {

// Whether the space holds snapshot keys (61 or 62).
inline constexpr bool IsSnapshotSpace(KeySpace space) noexcept
{
    return space == KeySpaces::SnapPhys || space == KeySpaces::SnapView;
}

// The unboxed part of a snapshot key: (uint32 snapshotId, sub-tuple of the plain boxed key).
// Throws BadValueException for a bad plain key.
Tuple MakeSnapshotKeyTuple(std::uint32_t snapshotId, const ConstBoxedKey& plainKey);

// The key of the plain key's copy in the snapshot, in the given snapshot space (62 unless a
// space-61 key is being rebuilt). Throws BadValueException for a bad plain key.
BoxedKey Wrap(std::uint32_t snapshotId, const ConstBoxedKey& plainKey,
              KeySpace space = KeySpaces::SnapView);

// Both bounds wrapped for the snapshot, in space 62.
BoxedRange WrapRange(std::uint32_t snapshotId, const BoxedRange& range);

// Whether the key lies in a snapshot space. Throws BadValueException for a bad key.
bool IsSnapshotKey(const ConstBoxedKey& key);

// Whether the range's begin key lies in a snapshot space.
bool IsSnapshotRange(const BoxedRange& range);

// The plain key inside a snapshot key: exactly one level removed. Throws BadValueException
// "Invalid snapshot key" when the key is not (space, uint32, sub-tuple).
BoxedKey Unwrap(const ConstBoxedKey& snapshotKey);

// The snapshot id of a snapshot key; throws as Unwrap does.
std::uint32_t GetSnapshotId(const ConstBoxedKey& snapshotKey);

// Both bounds unwrapped; throws as Unwrap does.
BoxedRange UnwrapRange(const BoxedRange& range);

// A copy of one range of snapshot records with plain keys, held in memory: the range (its
// covered range when it has one) with both bounds unwrapped, the cursor copied byte for byte (it
// stays a snapshot key, which is what a later read resumes from), and every record of the data
// iterator, keys unwrapped and values copied. The data iterator is rewound before and after, so
// that others can read it again from its start. Throws
// AssertionFailedException "Client doesn't support physical snapshot keys" at a record of space
// 61, and what Unwrap throws.
StageKeyRangeData UnwrapRangeData(const StageKeyRangeData& data);

} // namespace SnapshotKeyWrap
