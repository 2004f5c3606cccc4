#pragma once

#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"

#include <cstdint>
#include <vector>

// The page map's records:
// - ("MM", 0) marker with an empty value; ("MM", 1) dirty bytes, ("MM", 2) cached bytes,
//   ("MM", 3) pinned pages, raw 8-byte counters present only between a clean close and the next
//   open;
// - logical records ("A", object, block) for live data and ("SN", snapshot, ("A", object,
//   block)) for snapshot data, valued (page: uint64, stored bytes: uint32, version, pinned: uint8);
// - physical records ("H", page) valued (object, block: uint32, stored bytes: uint32, checksum:
//   bytes, version, snapshot: uint32, pinned: uint8);
// - dirty records ("D", page) valued (modification time: uint64, empty bytes), with the indexes
//   ("O", object, time, page) and ("T", time, page), both with empty values.
// Older records may lack the trailing elements: a logical value of three elements is not pinned,
// a physical value of five is live and not pinned, and a stored snapshot 0 means live.
namespace BlockStore::PageMapRecords {

inline constexpr std::uint8_t markerIndex = 0;
inline constexpr std::uint8_t dirtyBytesIndex = 1;
inline constexpr std::uint8_t cachedBytesIndex = 2;
inline constexpr std::uint8_t pinnedPagesIndex = 3;

// ("MM", index).
Tuple MapKey(std::uint8_t index);

// The logical key of a block: an "A" key for the live snapshot id (0xFFFFFFFF), else "SN".
Tuple LogicalKey(const FileId& objectId, std::uint32_t snapshotId, std::uint32_t blockId);
Tuple LogicalKey(const PageDescriptor& page);
Tuple LogicalValue(const PageDescriptor& page);

// A descriptor of a logical record: ids from the key, page, stored bytes, version and pinned
// from the value; the checksum stays empty and the times 0. Throws std::out_of_range for a
// malformed key or value.
PageDescriptor DecodeLogical(const ConstTuple& key, const ConstTuple& value);

// Copies page, stored bytes, version and pinned of a logical value into `page`.
void ApplyLogicalValue(const ConstTuple& value, PageDescriptor& page);

Tuple PhysicalKey(std::uint64_t pageId);
Tuple PhysicalValue(const PageDescriptor& page);

// A descriptor of a physical record, times 0. Throws std::out_of_range for a malformed record.
PageDescriptor DecodePhysical(const ConstTuple& key, const ConstTuple& value);

// The page of a physical or dirty key (element 1).
std::uint64_t PageOf(const ConstTuple& key);

Tuple DirtyKey(std::uint64_t pageId);
Tuple DirtyValue(std::uint64_t modTime);
std::uint64_t DirtyTimeOf(const ConstTuple& value);

Tuple ObjectDirtyKey(const FileId& objectId, std::uint64_t modTime, std::uint64_t pageId);
Tuple TimeDirtyKey(std::uint64_t modTime, std::uint64_t pageId);

struct ObjectDirtyEntry
{
    FileId objectId;
    std::uint64_t modTime = 0;
    std::uint64_t pageId = 0;
};
ObjectDirtyEntry DecodeObjectDirtyKey(const ConstTuple& key);

struct TimeDirtyEntry
{
    std::uint64_t modTime = 0;
    std::uint64_t pageId = 0;
};
TimeDirtyEntry DecodeTimeDirtyKey(const ConstTuple& key);

// Ranges; every bound is included. A time bound `toTime` covers times below it, so 0 wraps round
// to no bound.
KeyRange AllLive();
KeyRange AllSnapshots();
// The blocks [first, end) of one object. REQUIRES: the interval is not empty.
KeyRange ObjectBlocks(const FileId& objectId, std::uint32_t snapshotId,
                      const BlockInterval& interval);
// From one live block to the end of all live records.
KeyRange LiveFrom(const FileId& objectId, std::uint32_t blockId);
KeyRange AllPhysical();
KeyRange PhysicalFrom(std::uint64_t pageId);
KeyRange AllDirty();
// The dirty pages [first, end). REQUIRES: first < end.
KeyRange DirtyPages(std::uint64_t first, std::uint64_t end);
KeyRange AllObjectDirty();
KeyRange ObjectDirty(const FileId& objectId);
KeyRange ObjectDirtyFrom(const FileId& objectId, std::uint64_t fromTime, std::uint64_t fromPageId,
                         std::uint64_t toTime);
KeyRange AllTimeDirty();
KeyRange TimeDirtyFrom(std::uint64_t fromTime, std::uint64_t fromPageId, std::uint64_t toTime);

// Every range of page-map data, in the order a reset deletes them: "A", "SN", "H", "D", "O", "T".
std::vector<KeyRange> AllPageRanges();

} // namespace BlockStore::PageMapRecords
