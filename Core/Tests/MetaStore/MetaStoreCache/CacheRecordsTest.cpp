/*
 * Checks the records that describe cached ranges: their exact bytes, the round trip through
 * builders and parsers, the refusal of malformed input, and how they behave once committed. The
 * byte and parser tests work on values alone, while the last two commit updates into a LowerStages
 * of their own and read back what it holds. The tests share only constants and pure helpers, so
 * they can run in any order. Two layout facts carry most expectations: a range key holds the end
 * before the begin, and an index key holds the time before the range.
 */
#include "CacheBookkeepingTestSupport.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/BadValueException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CacheRecordsTestLocal {

using namespace CacheBookkeepingTest;

namespace {

// Writes two upper-case digits per byte with a space between bytes, so a failed comparison shows
// where the layouts part. An empty tuple gives an empty string.
std::string Hex(const ConstTuple& tuple)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint64_t i = 0; i < tuple.GetSize(); ++i)
    {
        // Where char is signed, a byte from 0x80 up would be negative and index outside digits. As
        // unsigned, 0x8F splits into 8 and 15 and prints as 8F.
        const auto byte = static_cast<unsigned char>(tuple.GetData()[i]);
        text += digits[byte >> 4];
        text += digits[byte & 15];
        text += ' ';
    }
    // The loop leaves a space after the last byte; pop_back on an empty string would be undefined,
    // hence the check.
    if (!text.empty())
    {
        text.pop_back();
    }
    return text;
}

std::string Hex(const ConstBoxedKey& key)
{
    return Hex(key.GetBoxedKey());
}

std::string Hex(const ConstBoxedValue& value)
{
    return Hex(value.GetBoxedValue());
}

// (App, u32 1) to (App, u32 2); boxed as 02 01 03 01 00 00 00 and 02 01 03 02 00 00 00.
BoxedRange NumberRange()
{
    // The explicit uint32_t matters: the expected bytes hold the number in four bytes, and an
    // integer of another width could be stored differently.
    return BoxedRange(BoxedKey(KeySpaces::App, MakeTuple(std::uint32_t{1})),
                      BoxedKey(KeySpaces::App, MakeTuple(std::uint32_t{2})));
}

// Each boxed key as it appears nested inside a record: the last seven bytes are the key's own
// bytes as listed for NumberRange. The two differ only in the number, so swapping begin and end in
// a record shows up.
const std::string BeginSub = "07 07 00 02 01 03 01 00 00 00";
const std::string EndSub = "07 07 00 02 01 03 02 00 00 00";
// The time 5 with its lowest byte first, as range values and index keys hold it.
const std::string Time5 = "04 05 00 00 00 00 00 00 00";

// Guards the stored format: a change to a builder that alters any byte fails here, even if the
// parsers were changed to match and the round trip still works.
TEST(CacheRecordsTest, RecordsMatchTheirStoredBytes)
{
    const BoxedRange range = NumberRange();
    const BoxedKey rangeKey = MakeCacheRangeKey(range);
    struct Case
    {
        const char* name;
        std::string actual;
        std::string expected;
    };
    // The inputs are chosen so that mix-ups show. 0x0102 must come out as 02 01, which fixes the
    // byte order, and the counts 3 and 1 differ, which fixes their order. The pin index range
    // starts in space 53 and ends in space 54, so one scan covers soft and hard pins but leaves
    // out the floating entries in 52.
    const std::vector<Case> cases = {
        {"cache range key", Hex(rangeKey), "02 51 " + EndSub + " " + BeginSub},
        {"cache range value", Hex(MakeCacheRangeValue(5, PinState::NotPinned)),
         "0F 0B " + Time5 + " 02 02"},
        {"soft pinned value", Hex(MakeCacheRangeValue(5, PinState::SoftPin)),
         "0F 0B " + Time5 + " 02 00"},
        {"floating key", Hex(MakeIndexRecord(KeySpaces::Floating, rangeKey, 5).key),
         "02 52 " + Time5 + " " + BeginSub + " " + EndSub},
        {"soft pin key", Hex(MakeIndexRecord(KeySpaces::SoftPin, rangeKey, 5).key),
         "02 53 " + Time5 + " " + BeginSub + " " + EndSub},
        {"hard pin key", Hex(MakeIndexRecord(KeySpaces::HardPin, rangeKey, 5).key),
         "02 54 " + Time5 + " " + BeginSub + " " + EndSub},
        {"index value", Hex(MakeIndexRecord(KeySpaces::Floating, rangeKey, 5).value), "0F 00"},
        {"stale time key", Hex(MakeStaleTimeKey()), "02 55 02 55"},
        {"stale time value", Hex(MakeStaleTimeValue(0x0102)), "0F 09 04 02 01 00 00 00 00 00 00"},
        {"counters key", Hex(MakeCountersKey()), "02 56 03 00 00 00 00"},
        {"counters value", Hex(MakeCountersValue(3, 1)),
         "0F 12 04 03 00 00 00 00 00 00 00 04 01 00 00 00 00 00 00 00"},
        {"ranges from a key", Hex(GetCacheRangesFrom(range.begin).begin), "02 51 " + BeginSub},
        {"end of the ranges", Hex(GetCacheRangesFrom(range.begin).end), "02 51 0B"},
        {"pin indexes begin", Hex(GetPinIndexesRange().begin), "02 53 0A"},
        {"pin indexes end", Hex(GetPinIndexesRange().end), "02 54 0B"},
        {"index start", Hex(GetIndexStartKey(KeySpaces::Floating)), "02 52 0A"},
        {"index bound", Hex(GetIndexUpperBound(KeySpaces::SoftPin, 7)),
         "02 53 04 07 00 00 00 00 00 00 00 0B"},
        {"cache range space", Hex(GetCacheRangeSpaceRange().begin), "02 51 0A"},
        {"floating space", Hex(GetFloatingSpaceRange().end), "02 52 0B"},
    };
    // EXPECT rather than ASSERT, so one run reports every record whose bytes differ.
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(CacheRecordsTest, ParsersReadBackWhatTheBuildersWrote)
{
    const BoxedRange range = AppRange("b", "d/x");
    const BoxedKeyValue record = MakeCacheRangeRecord(range, 77, PinState::HardPin);
    // Keyed end first, parsed back begin first.
    EXPECT_EQ(ParseCacheRangeKey(record.key), range);
    EXPECT_EQ(ParseCacheRangeTime(record.value), 77u);
    EXPECT_EQ(ParseCacheRangePinState(record.value), PinState::HardPin);

    // The space and time come from the arguments, not from the range record: the record was built
    // with HardPin and 77, yet its key is indexed here under SoftPin at 78.
    const BoxedKeyValue entry = MakeIndexRecord(KeySpaces::SoftPin, record.key, 78);
    EXPECT_EQ(ParseIndexKey(entry.key), range);
    EXPECT_EQ(ParseIndexTime(entry.key), 78u);

    EXPECT_EQ(ParseStaleTimeValue(MakeStaleTimeValue(12345)), 12345u);
    EXPECT_EQ(ParseCountersValue(MakeCountersValue(9, 4)),
              std::make_pair(std::uint64_t{9}, std::uint64_t{4}));
}

// Each input breaks one expectation of a parser or builder, such as the space, the element count,
// an element's type or the nested key. All must end in the same exception type and text, so
// callers need to handle only one kind of failure.
TEST(CacheRecordsTest, MalformedRecordsAreRefusedWithBadValue)
{
    // Well formed; it serves the cases where a valid range key is given to the index parser or
    // combined with a space that is not an index.
    const BoxedKey rangeKey = MakeCacheRangeKey(AppRange("a", "b"));
    const BoxedKey oneElement(KeySpaces::CacheRange, MakeTuple(AppKey("a").GetBoxedKey()));
    const BoxedKey textElements(KeySpaces::CacheRange,
                                MakeTuple(std::string("x"), std::string("y")));
    // The first element is a nested tuple, as a range key needs, but its content is a text and not
    // a boxed key. This gets past a check of element types alone.
    const BoxedKey notAKey(KeySpaces::CacheRange,
                           MakeTuple(MakeTuple(std::string("x")), AppKey("a").GetBoxedKey()));
    // An index key needs time, begin and end; this one stops after the begin.
    const BoxedKey indexWithoutEnd(KeySpaces::Floating,
                                   MakeTuple(std::uint64_t{5}, AppKey("a").GetBoxedKey()));
    const BoxedKey textTime(
        KeySpaces::Floating,
        MakeTuple(std::string("5"), AppKey("a").GetBoxedKey(), AppKey("b").GetBoxedKey()));
    // A sub-tuple whose length claims more bytes than the key holds.
    Tuple truncated = MakeTuple(AppKey("a").GetBoxedKey());
    // Drops the last two bytes while the length written in front of the sub-tuple stays as it was.
    truncated.SetSize(truncated.GetSize() - 2);
    const BoxedKey truncatedKey(KeySpaces::CacheRange, truncated);
    const BoxedValue textValue = BoxedValue::FromValue(MakeTuple(std::string("t")));
    // Valid as far as it goes: the time is there, but the pin state is missing. Read as counters,
    // it has one count where two are needed.
    const BoxedValue onlyTime = BoxedValue::FromValue(MakeTuple(std::uint64_t{5}));

    // The lambdas capture the keys and values above by reference, so they must run before this
    // test body ends.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"range key of another space", [&] { ParseCacheRangeKey(AppKey("a")); }},
        {"range key with one element", [&] { ParseCacheRangeKey(oneElement); }},
        {"range key of texts", [&] { ParseCacheRangeKey(textElements); }},
        {"range key holding no boxed key", [&] { ParseCacheRangeKey(notAKey); }},
        {"truncated range key", [&] { ParseCacheRangeKey(truncatedKey); }},
        {"bad key", [&] { ParseCacheRangeKey(BoxedKey(ConstTuple())); }},
        {"index key of the range space", [&] { ParseIndexKey(rangeKey); }},
        {"index key without end", [&] { ParseIndexKey(indexWithoutEnd); }},
        {"index time of text", [&] { ParseIndexTime(textTime); }},
        {"index record in the range space",
         [&] { MakeIndexRecord(KeySpaces::CacheRange, rangeKey, 1); }},
        {"index record of an index key",
         [&] { MakeIndexRecord(KeySpaces::Floating, indexWithoutEnd, 1); }},
        {"absent range value", [&] { ParseCacheRangeTime(BoxedValue()); }},
        {"range time of text", [&] { ParseCacheRangeTime(textValue); }},
        {"range value without pin state", [&] { ParseCacheRangePinState(onlyTime); }},
        {"counters with one count", [&] { ParseCountersValue(onlyTime); }},
        {"stale time of text", [&] { ParseStaleTimeValue(textValue); }},
    };
    for (const auto& [name, parse] : cases)
    {
        EXPECT_EQ(ThrownMessage<BadValueException>(parse), "Invalid tuple structure!") << name;
    }
}

TEST(CacheRecordsTest, OnlyAppAndSnapViewKeysAreCacheable)
{
    // The same element is used in every space, so only the space can decide the answer.
    for (const KeySpace space : {KeySpaces::App, KeySpaces::SnapView})
    {
        EXPECT_TRUE(IsCacheableKey(BoxedKey(space, MakeTuple(std::string("k"))))) << int(space);
    }
    for (const KeySpace space : {KeySpaces::Empty, KeySpaces::VerModTime, KeySpaces::SnapPhys,
                                 KeySpaces::CacheRange, KeySpaces::Floating, KeySpaces::Checksum})
    {
        EXPECT_FALSE(IsCacheableKey(BoxedKey(space, MakeTuple(std::string("k"))))) << int(space);
    }
}

// A scan from k meets first the registered range that ends at or after k; it contains k when its
// begin is at or before k.
TEST(CacheRecordsTest, ScanFromAKeyFindsTheContainingRangeFirst)
{
    LowerStages lower;
    MetaStoreUpdates updates;
    // Keys sort by end, so the scan order is d, f/c, h and not the order of the puts. From d/a the
    // first end reached is f/c, whose begin f/a lies after d/a, so d/a is not covered. From g it
    // is h, whose begin f lies before g, so g is covered.
    updates.AddPut(MakeCacheRangeRecord(AppRange("b", "d"), 1, PinState::NotPinned));
    updates.AddPut(MakeCacheRangeRecord(AppRange("f", "h"), 2, PinState::NotPinned));
    updates.AddPut(MakeCacheRangeRecord(AppRange("f/a", "f/c"), 3, PinState::NotPinned));
    lower.Commit(updates);

    struct Case
    {
        const char* key;
        const char* firstBegin; // "" when the scan finds nothing
        bool contains;
    };
    // The rows for d and h start exactly on a range's end and must still find that range, since
    // ends are inclusive. The row for i lies past the last end.
    for (const Case& c : std::vector<Case>{{"a", "b", false},
                                           {"b", "b", true},
                                           {"c", "b", true},
                                           {"d", "b", true},
                                           {"d/a", "f/a", false},
                                           {"e", "f/a", false},
                                           {"f/b", "f/a", true},
                                           {"g", "f", true},
                                           {"h", "f", true},
                                           {"i", "", false}})
    {
        const std::vector<BoxedKeyValue> found = lower.Records(GetCacheRangesFrom(AppKey(c.key)));
        if (*c.firstBegin == '\0')
        {
            EXPECT_TRUE(found.empty()) << c.key;
            continue;
        }
        // ASSERT, because front() on an empty vector would be undefined.
        ASSERT_FALSE(found.empty()) << c.key;
        const BoxedRange first = ParseCacheRangeKey(found.front().key);
        EXPECT_EQ(first.begin, AppKey(c.firstBegin)) << c.key;
        // Comparing the begin is enough: the scan only returns ranges whose end is at or after the
        // key.
        EXPECT_EQ(first.begin <= AppKey(c.key), c.contains) << c.key;
    }
}

// The index stage keeps exactly one entry per cacheable range, in the space of its pin state.
TEST(CacheRecordsTest, TheIndexEntryFollowsThePinState)
{
    LowerStages lower;
    const BoxedRange app = AppRange("a", "c");
    // Reads all three index spaces on every call, so an entry left behind in a former space would
    // appear as an extra element and fail the comparison.
    const auto entries = [&] {
        std::vector<std::string> found;
        for (const KeySpace space : {KeySpaces::Floating, KeySpaces::SoftPin, KeySpaces::HardPin})
        {
            for (const BoxedKeyValue& entry : lower.Records(space))
            {
                found.push_back(std::string(GetKeySpaceName(space)) + "@" +
                                std::to_string(ParseIndexTime(entry.key)) + " " +
                                ParseIndexKey(entry.key).ToString());
            }
        }
        return found;
    };
    // The range key holds neither time nor pin state, so a repeated put for the same range
    // overwrites one record. The index key does hold the time, so the old entry has to be removed
    // under its old time and space.
    const auto put = [&](const BoxedRange& range, std::uint64_t time, PinState pin) {
        MetaStoreUpdates updates;
        updates.AddPut(MakeCacheRangeRecord(range, time, pin));
        lower.Commit(updates);
    };
    const std::string text = " " + app.ToString();

    put(app, 4, PinState::NotPinned);
    EXPECT_EQ(entries(), std::vector<std::string>{"Floating@4" + text});
    // Only the pin state changes here, with the time still 4; the next step changes both.
    put(app, 4, PinState::SoftPin);
    EXPECT_EQ(entries(), std::vector<std::string>{"SoftPin@4" + text});
    put(app, 6, PinState::HardPin);
    EXPECT_EQ(entries(), std::vector<std::string>{"HardPin@6" + text});
    put(app, 7, PinState::NotPinned);
    EXPECT_EQ(entries(), std::vector<std::string>{"Floating@7" + text});

    // The delete carries just the range key, so the entry HardPin or Floating with its time cannot
    // be read from the update itself. Here the entry to go is Floating@7.
    MetaStoreUpdates removal;
    removal.AddDelete(MakeCacheRangeKey(app));
    lower.Commit(removal);
    EXPECT_TRUE(entries().empty());

    // Ranges of internal spaces are registered but never evicted, so they get no entry.
    put(BoxedRange(BoxedKey(KeySpaces::VerModTime, MakeTuple(std::uint32_t{1})),
                   BoxedKey(KeySpaces::VerModTime, MakeTuple(std::uint32_t{2}))),
        8, PinState::NotPinned);
    EXPECT_TRUE(entries().empty());
    // SnapView is the other cacheable space, so its range is indexed. It is the sole entry, as the
    // App range is deleted and the VerModTime range never got one.
    const BoxedRange snapView(BoxedKey(KeySpaces::SnapView, MakeTuple(std::string("s"))),
                              BoxedKey(KeySpaces::SnapView, MakeTuple(std::string("t"))));
    put(snapView, 9, PinState::NotPinned);
    EXPECT_EQ(entries(), std::vector<std::string>{"Floating@9 " + snapView.ToString()});
}

} // namespace

} // namespace CacheRecordsTestLocal
