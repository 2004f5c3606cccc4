/*
 * Builds and parses the cache's bookkeeping records as tuples and derives the eviction index from
 * them. The parsers first check the key's space or the value's presence, then pass each element
 * through GetRecordElement, which refuses a missing, corrupt or wrongly typed one. Makers and
 * parsers must agree on element positions: a CacheRange key holds end before begin, an index key
 * holds time, begin, end. MakeEvictionIndex joins the two halves by parsing a CacheRange record
 * and making its index record from the result. The functions share no mutable state.
 */
#include "MetaStore/MetaStoreCache/CacheRecords.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BadValueException.h"

#include <stdexcept>
#include <utility>

namespace {
// The element at the index, refused with BadValueException unless it exists and has one of the
// types; `what` names it in the report.
TupleElement GetRecordElement(const ConstTuple& tuple, std::uint64_t index,
                              std::initializer_list<TupleElementType> types, const char* what)
{
    TupleElement element;
    try
    {
        if (index >= tuple.Count())
        {
            THROW_EXCEPTION(BadValueException(), what, "missing");
        }
        element = tuple.Get(index);
    }
    catch (const std::out_of_range&)
    {
        // Bytes that claim more than they hold.
        THROW_EXCEPTION(BadValueException(), what, "corrupt");
    }
    for (const TupleElementType type : types)
    {
        if (element.GetType() == type)
        {
            return element;
        }
    }
    THROW_EXCEPTION(BadValueException(), what, "of type", static_cast<int>(element.GetType()));
}

// Accepts three stored widths and widens them, so a 7 stored as UInt8 and one stored as UInt64
// both come back as 7.
std::uint64_t GetRecordInteger(const ConstTuple& tuple, std::uint64_t index, const char* what)
{
    return GetRecordElement(
               tuple, index,
               {TupleElementType::UInt8, TupleElementType::UInt32, TupleElementType::UInt64}, what)
        .ScalarAsUint64();
}

// A boxed key stored as a sub-tuple element, as a view into the tuple's bytes; an empty
// sub-tuple is the empty key.
ConstBoxedKey GetRecordKeyView(const ConstTuple& tuple, std::uint64_t index, const char* what)
{
    const TupleElement element = GetRecordElement(
        tuple, index,
        {TupleElementType::Tuple, TupleElementType::Tuple8, TupleElementType::Tuple32}, what);
    const ConstTuple nested(element.AsMemRange());
    if (nested.IsEmpty())
    {
        return ConstBoxedKey();
    }
    ConstBoxedKey key(nested);
    if (key.IsBad())
    {
        THROW_EXCEPTION(BadValueException(), what, "is not a boxed key");
    }
    return key;
}

// Copies the view into a key of its own, so the result does not depend on the tuple's bytes
// staying alive.
BoxedKey GetRecordKey(const ConstTuple& tuple, std::uint64_t index, const char* what)
{
    return BoxedKey(GetRecordKeyView(tuple, index, what));
}

// The unboxed key of a record key of the space.
ConstTuple GetRecordKeyTuple(const ConstBoxedKey& key, KeySpace space, const char* record)
{
    // Checked before the space is read, so that a bad key is reported as bad and not as belonging
    // to another space.
    key.CheckBadValue();
    if (key.GetSpace() != space)
    {
        THROW_EXCEPTION(BadValueException(), record, "key in space",
                        static_cast<int>(key.GetSpace()));
    }
    return key.GetKey();
}

ConstTuple GetRecordValueTuple(const ConstBoxedValue& value, const char* record)
{
    value.CheckBadValue();
    if (value.IsEmpty())
    {
        THROW_EXCEPTION(BadValueException(), record, "value absent");
    }
    return value.GetValue();
}

// These are the spaces GetIndexSpace can return. MakeIndexRecord and GetIndexKeyTuple both refuse
// any other, so a further index space has to be added here as well as there.
bool IsEvictionIndexSpace(KeySpace space) noexcept
{
    return space == KeySpaces::Floating || space == KeySpaces::SoftPin ||
           space == KeySpaces::HardPin;
}

ConstTuple GetIndexKeyTuple(const ConstBoxedKey& key)
{
    key.CheckBadValue();
    if (!IsEvictionIndexSpace(key.GetSpace()))
    {
        THROW_EXCEPTION(BadValueException(), "index key in space",
                        static_cast<int>(key.GetSpace()));
    }
    return key.GetKey();
}

// Part of the stored key: both the value and the 32-bit type shape its bytes, and changing either
// would leave counters already on disk unfindable.
constexpr std::uint32_t CountersKeyElement = 0;
} // namespace

bool IsCacheableKey(const ConstBoxedKey& key)
{
    const KeySpace space = key.GetSpace();
    return space == KeySpaces::App || space == KeySpaces::SnapView;
}

BoxedKey MakeCacheRangeKey(const BoxedRange& range)
{
    return MakeCacheRangeKey(range.begin, range.end);
}

BoxedKey MakeCacheRangeKey(const ConstBoxedKey& begin, const ConstBoxedKey& end)
{
    return BoxedKey(KeySpaces::CacheRange, MakeTuple(end.GetBoxedKey(), begin.GetBoxedKey()));
}

BoxedValue MakeCacheRangeValue(std::uint64_t cacheTime, PinState pinState)
{
    // The cast fixes the element type: ParseCacheRangePinState accepts nothing but UInt8. Time 500
    // with a hard pin is stored as (500, 1).
    return BoxedValue::FromValue(MakeTuple(cacheTime, static_cast<std::uint8_t>(pinState)));
}

BoxedKeyValue MakeCacheRangeRecord(const BoxedRange& range, std::uint64_t cacheTime,
                                   PinState pinState)
{
    return BoxedKeyValue(MakeCacheRangeKey(range), MakeCacheRangeValue(cacheTime, pinState));
}

std::pair<ConstBoxedKey, ConstBoxedKey> ParseCacheRangeKeyViews(const ConstBoxedKey& key)
{
    const ConstTuple tuple = GetRecordKeyTuple(key, KeySpaces::CacheRange, "cache range");
    // Begin is element 1 and end element 0, so the pair returned is in the reverse of the stored
    // order. Both bounds have the same type, so the compiler would not notice a swap.
    ConstBoxedKey begin = GetRecordKeyView(tuple, 1, "cache range begin");
    ConstBoxedKey end = GetRecordKeyView(tuple, 0, "cache range end");
    return {std::move(begin), std::move(end)};
}

BoxedRange ParseCacheRangeKey(const ConstBoxedKey& key)
{
    const auto [begin, end] = ParseCacheRangeKeyViews(key);
    BoxedRange range;
    range.begin = BoxedKey(begin);
    range.end = BoxedKey(end);
    return range;
}

std::uint64_t ParseCacheRangeTime(const ConstBoxedValue& value)
{
    return GetRecordInteger(GetRecordValueTuple(value, "cache range"), 0, "cache range time");
}

PinState ParseCacheRangePinState(const ConstBoxedValue& value)
{
    const TupleElement element = GetRecordElement(GetRecordValueTuple(value, "cache range"), 1,
                                                  {TupleElementType::UInt8}, "cache range pin");
    // The byte is not checked against the enumerators: a stored 7 becomes a PinState equal to none
    // of them, which IsPinned and GetIndexSpace both treat as not pinned.
    return static_cast<PinState>(element.ScalarAsUint64());
}

KeySpace GetIndexSpace(PinState pinState) noexcept
{
    switch (pinState)
    {
    case PinState::HardPin:
        return KeySpaces::HardPin;
    case PinState::SoftPin:
        return KeySpaces::SoftPin;
    // Takes NotPinned and also unknown stored bytes, so each cached range has some index space.
    default:
        return KeySpaces::Floating;
    }
}

BoxedKeyValue MakeIndexRecord(KeySpace indexSpace, const ConstBoxedKey& cacheRangeKey,
                              std::uint64_t cacheTime)
{
    if (!IsEvictionIndexSpace(indexSpace))
    {
        THROW_EXCEPTION(BadValueException(), "index space", static_cast<int>(indexSpace));
    }
    // The two bounds are carried over as raw sub-tuples and only change places, without being
    // rebuilt as boxed keys. A CacheRange key (f, a) with time 500 gives the index key (500, a,
    // f).
    const ConstTuple tuple = GetRecordKeyTuple(cacheRangeKey, KeySpaces::CacheRange, "cache range");
    const TupleElement begin =
        GetRecordElement(tuple, 1, {TupleElementType::Tuple}, "cache range begin");
    const TupleElement end =
        GetRecordElement(tuple, 0, {TupleElementType::Tuple}, "cache range end");
    // An empty value tuple, not an absent value: a record stored without bytes would read back bad.
    return BoxedKeyValue(BoxedKey(indexSpace, MakeTuple(cacheTime, begin, end)),
                         BoxedValue::FromValue(ConstTuple()));
}

BoxedRange ParseIndexKey(const ConstBoxedKey& key)
{
    const ConstTuple tuple = GetIndexKeyTuple(key);
    BoxedRange range;
    range.begin = GetRecordKey(tuple, 1, "index begin");
    range.end = GetRecordKey(tuple, 2, "index end");
    return range;
}

// Reads only the time element, so damaged bounds go unnoticed here and surface in ParseIndexKey.
std::uint64_t ParseIndexTime(const ConstBoxedKey& key)
{
    return GetRecordInteger(GetIndexKeyTuple(key), 0, "index time");
}

StageIndexBuilder MakeEvictionIndex()
{
    StageIndexBuilder index;
    index.filter = [](const ConstBoxedKey& key) { return key.GetSpace() == KeySpaces::Floating; };
    index.builder = [](const ConstBoxedKey& key, const ConstBoxedValue& value) {
        // The space is tested first because the parsers below throw for keys of other spaces. An
        // empty result stands for "no index record", which is also the answer for a CacheRange key
        // without an unboxed part.
        if (key.GetSpace() != KeySpaces::CacheRange || key.HasNoKey())
        {
            return BoxedKeyValue();
        }
        // Views, not copies: the builder runs for every CacheRange record of every commit.
        if (!IsCacheableKey(ParseCacheRangeKeyViews(key).first))
        {
            return BoxedKeyValue();
        }
        // The pin state chooses the space and the time leads the key, so a change of either in the
        // value yields a different index key. For example, range a to f with value (500, 0) is
        // indexed in SoftPin as (500, a, f).
        return MakeIndexRecord(GetIndexSpace(ParseCacheRangePinState(value)), key,
                               ParseCacheRangeTime(value));
    };
    // Has to name every space for which the builder can return a record; widening the builder's
    // space test means widening this set too.
    index.sourceSpaces = StageIndexBuilder::Spaces({KeySpaces::CacheRange});
    return index;
}

BoxedKey MakeStaleTimeKey()
{
    // The space number doubles as the only key element, so the key is constant and the space needs
    // just one record.
    return BoxedKey(KeySpaces::StaleTime, MakeTuple(KeySpaces::StaleTime));
}

BoxedValue MakeStaleTimeValue(std::uint64_t staleUntil)
{
    return BoxedValue::FromValue(MakeTuple(staleUntil));
}

std::uint64_t ParseStaleTimeValue(const ConstBoxedValue& value)
{
    return GetRecordInteger(GetRecordValueTuple(value, "stale time"), 0, "stale time");
}

BoxedKey MakeCountersKey()
{
    return BoxedKey(KeySpaces::Counters, MakeTuple(CountersKeyElement));
}

// Both counts are u64, so type checks cannot catch a swapped order: (12, 3) means 12 cached and 3
// pinned ranges, here and in ParseCountersValue.
BoxedValue MakeCountersValue(std::uint64_t cachedRanges, std::uint64_t pinnedRanges)
{
    return BoxedValue::FromValue(MakeTuple(cachedRanges, pinnedRanges));
}

std::pair<std::uint64_t, std::uint64_t> ParseCountersValue(const ConstBoxedValue& value)
{
    const ConstTuple tuple = GetRecordValueTuple(value, "counters");
    return {GetRecordInteger(tuple, 0, "cached ranges"),
            GetRecordInteger(tuple, 1, "pinned ranges")};
}

BoxedRange GetCacheRangeSpaceRange()
{
    return BoxedRange::ForKeySpace(KeySpaces::CacheRange);
}

BoxedRange GetFloatingSpaceRange()
{
    return BoxedRange::ForKeySpace(KeySpaces::Floating);
}

BoxedRange GetCacheRangesFrom(const ConstBoxedKey& key)
{
    // The lower bound holds the end key alone and sorts before every (end, begin) with that end,
    // so a range ending exactly at the key is included. With ranges a to f and h to k stored as
    // (f, a) and (k, h), a scan from g skips the first and starts at the second.
    return BoxedRange(BoxedKey(KeySpaces::CacheRange, MakeTuple(key.GetBoxedKey())),
                      BoxedKey(KeySpaces::CacheRange, MakeTuple(TupleElement::Max())));
}

BoxedRange GetPinIndexesRange()
{
    // One scan can cover both indexes because their space numbers, 83 and 84, are adjacent.
    // Floating, at 82, sorts before the start and stays out.
    return BoxedRange(GetIndexStartKey(KeySpaces::SoftPin),
                      BoxedKey(KeySpaces::HardPin, MakeTuple(TupleElement::Max())));
}

BoxedKey GetIndexStartKey(KeySpace indexSpace)
{
    return BoxedKey(indexSpace, MakeTuple(TupleElement::Min()));
}

BoxedKey GetIndexUpperBound(KeySpace indexSpace, std::uint64_t cacheTime)
{
    // For time 500 the bound sorts after an entry (500, a, f) and before any entry of time 501, so
    // a scan up to it takes in the whole of time 500 whatever the bounds of its ranges.
    return BoxedKey(indexSpace, MakeTuple(cacheTime, TupleElement::Max()));
}
