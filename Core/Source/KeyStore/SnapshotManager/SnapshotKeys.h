#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>

// The layout of key space 5 of the metadata store, shared by every client of a filespace through
// the hub: one record per snapshot, the counter that hands out snapshot ids, and the snapshot
// schedules. Every key starts with the uint8 space and the uint8 record kind. The numbers are
// part of the stored format and must never change.
namespace SnapshotKeySpace {
inline constexpr std::uint8_t Space = 5;
inline constexpr std::uint8_t SnapshotKind = 1; // (5, 1, uint32 id)
inline constexpr std::uint8_t NextIdKind = 2;   // (5, 2, "nextId")
inline constexpr std::uint8_t ScheduleKind = 3; // (5, 3, UUID)
} // namespace SnapshotKeySpace

// (5, 1, id): the key of one snapshot record.
Tuple MakeSnapshotKey(std::uint32_t id);

// (5, 1, __min__) to (5, 1, __max__): every snapshot record and nothing else.
TupleRange MakeSnapshotsRange();

// (5, 2, "nextId"): the key of the id counter; its value is MakeNextSnapshotIdValue.
Tuple MakeNextSnapshotIdKey();
Tuple MakeNextSnapshotIdValue(std::uint32_t nextId);

// Key element 2 of a snapshot record key as uint32. Throws std::out_of_range for a key of fewer
// than three elements, std::runtime_error when element 2 is not an integer.
std::uint32_t GetSnapshotIdFromKey(const ConstTuple& key);

// Whether the key is a snapshot record key: element 0 a uint8 of value 5 and the first payload
// byte of element 1 equal to 1 (the element type of element 1 is not examined). False for keys
// that end before that byte. Throws std::out_of_range on corrupt bytes only.
bool IsSnapshotKey(const ConstTuple& key);
