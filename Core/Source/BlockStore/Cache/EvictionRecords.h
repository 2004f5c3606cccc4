#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"

#include <cstdint>

// The LRU eviction's records. Values are raw 8-byte counters (CacheRecords::ReadCounter and
// WriteCounter): the three counters ("ME", 0..2), present only between a clean close and the next
// open; ("S", page) holding the page's access sequence (0: locked, not evictable); ("P", sequence)
// holding the page of an evictable sequence. Sequences start at 1.
namespace BlockStore::EvictionRecords {

inline constexpr std::uint8_t lastUsedSequenceIndex = 0;
inline constexpr std::uint8_t lockedCountIndex = 1;
inline constexpr std::uint8_t evictableCountIndex = 2;

// ("ME", index) for one of the three indexes above.
Tuple CounterKey(std::uint8_t index);

Tuple PageSequenceKey(std::uint64_t page);
Tuple SequencePageKey(std::uint64_t sequence);

// Element 1 of an "S" key (the page) or of a "P" key (the sequence).
std::uint64_t NumberOf(const ConstTuple& key);

// Every "S" record: ("S", 0 as uint32) through ("S", end marker).
KeyRange AllPageSequences();

// The "P" records in eviction order, least recently used first: ("P", 1) through ("P", end
// marker), so a stray ("P", 0) is never returned.
KeyRange EvictionOrder();

} // namespace BlockStore::EvictionRecords
