#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStore.h"

#include <cstdint>
#include <string_view>

// What every record of the cache's bookkeeping database `meta` shares. Each key is a tuple whose
// first element is a text naming the record kind; the owning components keep their own helpers
// for their prefixes (CacheIdStore, AllocatorRecords, EvictionRecords, PageMapRecords,
// HeldLayoutRecords), all built on these. Helpers only read, put and delete through the store they
// are given; none commits.
namespace BlockStore::CacheRecords {

// Every prefix of the database. "I" belongs to the persisted invalidations.
inline constexpr std::string_view cacheIdPrefix = "M";
inline constexpr std::string_view allocatorVersionPrefix = "MA";
inline constexpr std::string_view freePagePrefix = "F";
inline constexpr std::string_view evictionCountersPrefix = "ME";
inline constexpr std::string_view pageSequencePrefix = "S";
inline constexpr std::string_view sequencePagePrefix = "P";
inline constexpr std::string_view pageMapPrefix = "MM";
inline constexpr std::string_view livePagePrefix = "A";
inline constexpr std::string_view snapshotPagePrefix = "SN";
inline constexpr std::string_view physicalPagePrefix = "H";
inline constexpr std::string_view dirtyPagePrefix = "D";
inline constexpr std::string_view objectDirtyPrefix = "O";
inline constexpr std::string_view timeDirtyPrefix = "T";
inline constexpr std::string_view invalidationPrefix = "I";
// Added later: a database without such records reads as one that has none.
inline constexpr std::string_view heldLayoutPrefix = "L";

// The key of a prefix that has a fixed set of records, told apart by a uint8 index.
Tuple FixedKey(std::string_view prefix, std::uint8_t index);

// The range from `first` through `last`, both included (the store's ranges are inclusive).
KeyRange MakeRange(const ConstTuple& first, const ConstTuple& last);

// A counter value: 8 raw bytes in machine (little-endian) order, no tuple framing. Only the first
// 8 bytes count; a shorter value throws std::bad_cast with the source location.
std::uint64_t DecodeCounter(const MemRange& value);

// Reads a counter record. Throws std::out_of_range when the record is missing (the store's
// error) and std::bad_cast when its value is shorter than 8 bytes.
std::uint64_t ReadCounter(const KeyStore& store, const ConstTuple& key);
std::int64_t ReadSignedCounter(const KeyStore& store, const ConstTuple& key);

void WriteCounter(KeyStore& store, const ConstTuple& key, std::uint64_t value);
void WriteSignedCounter(KeyStore& store, const ConstTuple& key, std::int64_t value);

// The value of a record as a tuple. Throws std::out_of_range when the record is missing.
Tuple ReadValue(const KeyStore& store, const ConstTuple& key);

// The value of a record that may legitimately be absent: asks for the record first, so that an
// expected miss never surfaces as an exception inside a guarded store. Returns false and leaves
// `value` alone when the record does not exist.
bool TryReadValue(const KeyStore& store, const ConstTuple& key, Tuple& value);

// Whether a tuple's element at the index exists and has the element kind.
bool HasElement(const ConstTuple& tuple, std::uint64_t index, TupleElementType type);

} // namespace BlockStore::CacheRecords
