#pragma once

#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/IndexBuilders.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// The metadata cache's bookkeeping records in the store below the cache stage, one key space
// each (KeySpace.h). A key "as sub-tuple" below is the whole boxed tuple of a key (space and
// unboxed key) stored as one sub-tuple element; values carry no version data.
//
//   CacheRange (81)   key (end as sub-tuple, begin as sub-tuple)
//                     value (u64 cache time, u8 pin state)
//   Floating (82), SoftPin (83), HardPin (84)
//                     key (u64 cache time, begin as sub-tuple, end as sub-tuple), value empty
//   StaleTime (85)    key (u8 85), value (u64 stale-until cache time)
//   Counters (86)     key (u32 0), value (u64 cached ranges, u64 pinned ranges)
//
// CacheRange records are keyed end first, so a scan from a key k meets first the registered
// range that ends at or after k. The index records sort by cache time, oldest first. The layouts
// are stored on disk and must never change.
//
// The parsers throw ExceptionWrapper<BadValueException> when a key or value is bad, belongs to
// another record or lacks an element of the expected type; they never read past the bytes.

// The u8 of a CacheRange record's value. Stored values other than these three count as not
// pinned.
enum class PinState : std::uint8_t
{
    SoftPin = 0,
    HardPin = 1,
    NotPinned = 2,
};

// Whether the range of a record with this pin state is pinned (soft or hard).
inline bool IsPinned(PinState pinState) noexcept
{
    return pinState == PinState::SoftPin || pinState == PinState::HardPin;
}

// Only keys of the App and SnapView spaces are cached, touched in the access-time cache and
// evicted. Throws BadValueException for a bad key.
bool IsCacheableKey(const ConstBoxedKey& key);

// The boxed bytes of a key, for lookups by bytes; none for a bad key.
inline std::optional<std::string_view> BoxedBytesOf(const ConstBoxedKey& key)
{
    if (key.IsBad())
    {
        return std::nullopt;
    }
    const ConstTuple boxed = key.GetBoxedKey();
    return std::string_view(boxed.GetData(), boxed.GetSize());
}

// The bytes of a range whose end is its begin byte for byte; none for any other range.
inline std::optional<std::string_view> PointBytesOf(const BoxedRange& range)
{
    const std::optional<std::string_view> begin = BoxedBytesOf(range.begin);
    if (!begin || BoxedBytesOf(range.end) != begin)
    {
        return std::nullopt;
    }
    return begin;
}

// --- CacheRange records ---
BoxedKey MakeCacheRangeKey(const BoxedRange& range);
// The key of the range from begin to end, made from views of the two keys.
BoxedKey MakeCacheRangeKey(const ConstBoxedKey& begin, const ConstBoxedKey& end);
BoxedValue MakeCacheRangeValue(std::uint64_t cacheTime, PinState pinState);
BoxedKeyValue MakeCacheRangeRecord(const BoxedRange& range, std::uint64_t cacheTime,
                                   PinState pinState);
// The registered range: begin from element 1, end from element 0.
BoxedRange ParseCacheRangeKey(const ConstBoxedKey& key);
// The same bounds (begin, end) as views into the key's bytes, valid while those are; checked as
// ParseCacheRangeKey checks them.
std::pair<ConstBoxedKey, ConstBoxedKey> ParseCacheRangeKeyViews(const ConstBoxedKey& key);
std::uint64_t ParseCacheRangeTime(const ConstBoxedValue& value);
PinState ParseCacheRangePinState(const ConstBoxedValue& value);

// --- Floating, SoftPin and HardPin index records ---
// The index space of a cached range: HardPin for a hard pin, SoftPin for a soft pin, Floating for
// any other state.
KeySpace GetIndexSpace(PinState pinState) noexcept;
// The index record (key and empty value) in the space for the CacheRange record's key. Throws
// BadValueException when the space is not an index space or the key not a CacheRange key.
BoxedKeyValue MakeIndexRecord(KeySpace indexSpace, const ConstBoxedKey& cacheRangeKey,
                              std::uint64_t cacheTime);
// The indexed range: begin from element 1, end from element 2.
BoxedRange ParseIndexKey(const ConstBoxedKey& key);
std::uint64_t ParseIndexTime(const ConstBoxedKey& key);

// The eviction index as the index stage keeps it: a CacheRange record whose begin key is
// cacheable has one index record, in the space of its pin state, carrying its cache time; any
// other record has none. Its filter accepts exactly the keys of the Floating space. Its builder
// throws BadValueException for a CacheRange record it cannot parse.
StageIndexBuilder MakeEvictionIndex();

// --- StaleTime record ---
BoxedKey MakeStaleTimeKey();
BoxedValue MakeStaleTimeValue(std::uint64_t staleUntil);
std::uint64_t ParseStaleTimeValue(const ConstBoxedValue& value);

// --- Counters record ---
BoxedKey MakeCountersKey();
BoxedValue MakeCountersValue(std::uint64_t cachedRanges, std::uint64_t pinnedRanges);
// (cached ranges, pinned ranges).
std::pair<std::uint64_t, std::uint64_t> ParseCountersValue(const ConstBoxedValue& value);

// --- Scan ranges ---
// Every record of the CacheRange space, and of the Floating space.
BoxedRange GetCacheRangeSpaceRange();
BoxedRange GetFloatingSpaceRange();
// The CacheRange records whose end key is at or after the key: from (CacheRange, (key as
// sub-tuple)) to (CacheRange, (highest marker)).
BoxedRange GetCacheRangesFrom(const ConstBoxedKey& key);
// Both pin indexes together: from (SoftPin, (lowest marker)) to (HardPin, (highest marker)).
BoxedRange GetPinIndexesRange();
// The first possible key of an index space: (space, (lowest marker)).
BoxedKey GetIndexStartKey(KeySpace indexSpace);
// The key after every entry of cache time t in an index space: (space, (u64 t, highest marker)).
BoxedKey GetIndexUpperBound(KeySpace indexSpace, std::uint64_t cacheTime);
