#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SnapshotHandle;

namespace V3 {

class ConsistentKeyStoreBase;

// How the versioned key store lays its records out in the one ordered store of the consistency
// layer. Element 0 of every stored key is the record kind; the user key always travels as one
// sub-tuple element so that, whatever its length, it sorts as a whole and the version elements
// follow it:
//   Live          (1, userKey, version, creationTime)                  -> the user's value bytes
//   Deleted       (2, userKey, version, creationTime)                  -> empty
//   Snapshot      (3, snapshotId, userKey, version, creationTime, k)   -> the kept record's value
//   VersionIndex  (255, version, userKey, creationTime [, snapshotId]) -> one raw byte: the kind
//                                                                         of the indexed record
// Every record of kinds 1, 2 and 3 has exactly one index record, written and deleted in the same
// batch; a user key has at most one record of kind 1 or 2. Kind 0 holds the store's own
// bookkeeping (KeySpaceMeta).
//
// Every builder writes Versions in the widths of the current key stack.
enum class RecordKind : std::uint8_t
{
    Meta = 0,
    Live = 1,
    Deleted = 2,
    Snapshot = 3,
    VersionIndex = 255,
};

// The snapshot id that stands for no snapshot in MakeVersionIndexKey.
inline constexpr std::uint32_t NoSnapshotId = 0xFFFFFFFFu;

// (kind, begin marker) and (kind, end marker): the bounds of a whole key space.
Tuple MakeKeySpaceBeginKey(RecordKind kind);
Tuple MakeKeySpaceEndKey(RecordKind kind);

// (kind, sub-tuple userKey, begin marker) and (kind, sub-tuple userKey, end marker): the bounds of
// every record of one user key in one kind. With the begin and the end of a user-key range they
// bound every record of the kind whose user key lies in that range.
Tuple MakeUserKeyBeginKey(RecordKind kind, const ConstTuple& userKey);
Tuple MakeUserKeyEndKey(RecordKind kind, const ConstTuple& userKey);

// (3, uint32 id, begin marker) and (3, uint32 id, end marker): the bounds of one snapshot.
Tuple MakeSnapshotBeginKey(std::uint32_t snapshotId);
Tuple MakeSnapshotEndKey(std::uint32_t snapshotId);

// (kind, sub-tuple userKey, version, creationTime): the key of a live or deletion record.
Tuple MakeRecordKey(RecordKind kind, const ConstTuple& userKey, const Version& version,
                    const Version& creationTime);

// (255, version, sub-tuple userKey, creationTime), with the snapshot id appended unless it is
// NoSnapshotId.
Tuple MakeVersionIndexKey(const ConstTuple& userKey, const Version& version,
                          const Version& creationTime, std::uint32_t snapshotId = NoSnapshotId);

// The record kind, element 0. Throws std::out_of_range on an empty key.
std::uint8_t GetRecordKind(const ConstTuple& rawKey);

// The transaction version of a raw key: element 2 of kinds 1 and 2, element 3 of kind 3,
// element 1 of kind 255; the zero Version for any other kind. Throws std::out_of_range when the
// key lacks the element.
Version GetRecordVersion(const ConstTuple& rawKey);

// The user key (a view into rawKey): element 1 of kinds 1 and 2, element 2 of kind 3 and of an
// index record. Throws InvalidArgumentException for kind 0, std::out_of_range when the key lacks
// the element.
ConstTuple GetRecordUserKey(const ConstTuple& rawKey);

// The creationTime: element 3 of kinds 1, 2 and 255, element 4 of kind 3. Throws
// InvalidArgumentException for kind 0, std::out_of_range when the key lacks the element.
Version GetRecordCreationTime(const ConstTuple& rawKey);

// The byte that the record's index record holds: element 0, or element 5 of a snapshot record.
std::uint8_t GetRecordKindByte(const ConstTuple& rawKey);

// The index record of a record of kind 1, 2 or 3: its key and its one-byte value.
struct VersionIndexRecord
{
    Tuple key;
    char kindByte = 0;

    // The stored value: the kind byte alone, not a tuple.
    MemRange GetValue() const { return MemRange(&kindByte, 1); }
};

// Throws InvalidArgumentException for a key of another kind, std::out_of_range when it lacks an
// element.
VersionIndexRecord MakeVersionIndexRecord(const ConstTuple& recordKey);

// The key of the record that an index record indexes: (k, userKey, version, creationTime) for a
// four-element index key, (3, snapshotId, userKey, version, creationTime, k) for a five-element
// one, k being the index value's one byte. Throws InvalidArgumentException when the key is no
// index key, the value is not exactly one byte, or a four-element key holds a kind byte other
// than 1 or 2 (a five-element one other than 1 or 2).
Tuple MakeRecordKeyFromIndex(const ConstTuple& indexKey, const MemRange& indexValue);

// One raw record of the layout, owning its bytes.
struct RawRecord
{
    Tuple key;
    Tuple value;
};

// Every record of the user key in the kind (1 or 2), in store order, as of `snapshot` (null:
// now). Errors of the store propagate.
std::vector<RawRecord> ReadUserKeyRecords(ConsistentKeyStoreBase& store, RecordKind kind,
                                          const ConstTuple& userKey,
                                          const SnapshotHandle* snapshot = nullptr);

// The user key's live record, the first of its kind-1 records; none when it has no live record.
std::optional<RawRecord> ReadLiveRecord(ConsistentKeyStoreBase& store, const ConstTuple& userKey);

// Takes the transaction that starts at the iterator's current record: that record and every
// directly following one with the same GetRecordVersion. Returns them with the deletion records
// (kind 2) first, each group in arrival order, and leaves the iterator on the first record of
// the next transaction (or past the end). An invalid iterator gives an empty list. `check`, when
// given, sees every record key before it is read; what it throws leaves the iterator on that
// record.
std::vector<RawRecord> ReadTransaction(TupleIterator& records,
                                       const std::function<void(const ConstTuple&)>& check = {});

} // namespace V3
