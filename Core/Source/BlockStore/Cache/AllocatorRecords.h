#pragma once

#include "BlockStore/Cache/CacheStoreBase.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStore.h"

#include <cstdint>

// The page allocator's records: its version ("MA", 0) holding the tuple (version: uint32), and one
// free-page record ("F", page: uint64) with an empty value per allocated page that holds no data.
namespace BlockStore::AllocatorRecords {

// The version an empty "MA" value stands for (records written before the value held one).
inline constexpr CacheVersion emptyValueVersion = 1;

Tuple VersionKey();

// Reads the allocator's version into `version` (1 for an empty value) and returns false; when
// the record is missing, writes `version` as it is and returns true ("created").
bool ReadOrCreateVersion(KeyStore& store, CacheVersion& version);

void WriteVersion(KeyStore& store, CacheVersion version);

Tuple FreePageKey(std::uint64_t page);

// The page number of a free-page key (its element 1).
std::uint64_t FreePageOf(const ConstTuple& key);

// Every free page, ascending: ("F", 0 as uint32) through ("F", end marker).
KeyRange AllFreePages();

// The free pages 0 through `last`, both included.
KeyRange FreePagesUpTo(std::uint64_t last);

} // namespace BlockStore::AllocatorRecords
