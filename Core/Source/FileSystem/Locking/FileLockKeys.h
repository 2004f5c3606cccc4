#pragma once

// The keys of file locks. A lock on a whole file or on a byte range of a file is a locked interval
// between two interval keys, and two locks conflict when their intervals overlap:
//
//   byte-range key   (uint8 1, FileId, uint64 offset)
//   whole-file key   (uint8 2, FileId)
//
// A byte range is the closed interval from the key of its first byte to the key of its last byte;
// a whole-file lock is the interval from the whole-file key to itself. The kind byte comes first,
// so every byte-range key of every file sorts before every whole-file key.
//
// Lock records persist one interval with its owner and type in the shared key store, the key
// carrying everything and the value empty:
//
//   byte-range record   (uint8 10, (uint32 node, uint64 lock id), FileId, uint64 first,
//                        uint64 last, uint8 type)
//   whole-file record   (uint8 11, (uint32 node, uint64 lock id), FileId, uint8 type)
//
// Records sort by kind, then by owner, which gives every node a range of its own. These keys are
// the stored format of every client's locks: their layout must never change.
//
// The readers check no element kinds beyond what keeps them in bounds: a sub-tuple that is not one
// reads as the empty tuple, and reading past the end of a key throws std::out_of_range.

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>

namespace FileLockKeys {
inline constexpr std::uint8_t ByteRangeKind = 1;
inline constexpr std::uint8_t WholeFileKind = 2;
inline constexpr std::uint8_t ByteRangeRecordKind = 10;
inline constexpr std::uint8_t WholeFileRecordKind = 11;
} // namespace FileLockKeys

// What GetIntervalKind tells apart.
enum class IntervalKind : std::uint8_t
{
    WholeFile = 1,
    ByteRange = 2,
};

// (1, file, offset).
Tuple MakeByteRangeKey(const FileId& fileId, std::uint64_t offset);

// (2, file).
Tuple MakeWholeFileKey(const FileId& fileId);

// Every byte-range key of the file: (1, file, __min__) to (1, file, __max__).
TupleRange FileByteRangeKeysRange(const FileId& fileId);

// The last byte of the `length` bytes from `offset`. Throws InvalidArgumentException for a length
// of 0 and for a range whose last byte would pass 2^64 - 1: the keys of such a range would make
// an inverted interval, or at offset 0 one that covers every byte-range key of the file.
std::uint64_t ByteRangeLastOffset(std::uint64_t offset, std::uint64_t length);

// The interval of the `length` bytes from `offset` of the file, owned by `owner`, ordinal 0.
// Throws as ByteRangeLastOffset does, before building anything.
KeyRangeLocking::LockedInterval MakeByteRangeInterval(const KeyRangeLocking::LockOwner& owner,
                                                      const FileId& fileId, std::uint64_t offset,
                                                      std::uint64_t length);

// The one-key interval of the whole file, owned by `owner`, ordinal 0.
KeyRangeLocking::LockedInterval MakeWholeFileInterval(const KeyRangeLocking::LockOwner& owner,
                                                      const FileId& fileId);

// Element 0 as an 8-bit value: 1 or 2 for interval keys, 10 or 11 for record keys.
std::uint8_t GetIntervalKeyKind(const ConstTuple& key);

// Element 1, the file of an interval key of either kind.
FileId GetIntervalKeyFileId(const ConstTuple& key);

// The offset (element 2) of a byte-range key, and its file (element 1) when `fileId` is not null.
void ParseByteRangeKey(const ConstTuple& key, FileId* fileId, std::uint64_t& offset);

// ByteRange when element 0 is 1, WholeFile for any other key.
IntervalKind GetIntervalKind(const ConstTuple& key);

// The owner as a sub-tuple: (uint32 node, uint64 lock id).
Tuple MakeLockOwnerTuple(std::uint32_t nodeId, std::uint64_t lockId);

// The record keys of an interval of the file; the owner is the interval's, its keys are not read.
Tuple MakeByteRangeRecordKey(const FileId& fileId, const KeyRangeLocking::LockedInterval& interval,
                             KeyRangeLocking::LockType type, std::uint64_t start,
                             std::uint64_t end);
Tuple MakeWholeFileRecordKey(const FileId& fileId, const KeyRangeLocking::LockedInterval& interval,
                             KeyRangeLocking::LockType type);

struct ByteRangeRecordKey
{
    KeyRangeLocking::LockOwner owner;
    FileId fileId;
    std::uint64_t start = 0;
    // Inclusive.
    std::uint64_t end = 0;
    KeyRangeLocking::LockType type = KeyRangeLocking::LockType::Nil;
};

struct WholeFileRecordKey
{
    KeyRangeLocking::LockOwner owner;
    FileId fileId;
    KeyRangeLocking::LockType type = KeyRangeLocking::LockType::Nil;
};

// The interval a record key stands for.
struct LockRecordKey
{
    KeyRangeLocking::LockOwner owner;
    // As read: the caller checks that it is a lock type.
    KeyRangeLocking::LockType type = KeyRangeLocking::LockType::Nil;
    Tuple startKey;
    Tuple endKey;
};

ByteRangeRecordKey ParseByteRangeRecordKey(const ConstTuple& key);
WholeFileRecordKey ParseWholeFileRecordKey(const ConstTuple& key);

// A whole-file record (11) gives start = end = the whole-file key; any other key is read as a
// byte-range record and gives the byte-range keys of its first and last offsets.
LockRecordKey ParseLockRecordKey(const ConstTuple& key);

// The record to store for an interval of that type: the byte-range record when its start key is a
// byte-range key (offsets from both keys, the file from the start key), else the whole-file record
// of the start key's file; the value is the empty tuple. ParseLockRecordKey of the key gives back
// the owner, the type and both interval keys.
KeyValue MakeLockRecord(const KeyRangeLocking::LockedInterval& interval,
                        KeyRangeLocking::LockType type);

// The records of every node, and of one node whatever the lock id.
TupleRange ByteRangeRecordsRange();
TupleRange WholeFileRecordsRange();
TupleRange NodeByteRangeRecordsRange(NodeId nodeId);
TupleRange NodeWholeFileRecordsRange(NodeId nodeId);
