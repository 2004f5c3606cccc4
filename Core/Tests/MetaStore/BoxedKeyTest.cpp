/*
 * Checks boxed keys, which are tuples whose first element is the number of a key space and whose
 * remaining elements are the plain key, and the ranges built from them. The key tests cover text,
 * order, parsing of malformed input, and copying, moving and assigning. The range tests rely on
 * that order: whether a key lies in a range is decided by comparing it with both bounds.
 * Conversions are checked by going to another form and back.
 */
#include "MetaStore/Common/BoxedKey.h"

#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/BoxedRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Passes on the address and size of the tuple's bytes. The tests give it named tuples, so the
// bytes outlive the keys parsed from them.
ConstTuple View(const Tuple& tuple)
{
    return ConstTuple(tuple.GetData(), tuple.GetSize());
}

TEST(BoxedKeyTest, TextFormsOfKeysAndSpaces)
{
    struct Case
    {
        BoxedKey key;
        std::string text;
    };
    // The form is [name|number](elements). A number without a name keeps its value and prints as
    // Unknown, as 7 does, so it is not an error. A tuple that starts with text, or has no
    // elements, has no space to print and gives the bad value text.
    const std::vector<Case> cases = {
        {BoxedKey(KeySpaces::App, MakeTuple("a", std::uint32_t{5})), "[App|1](\"a.\", 5)"},
        {BoxedKey(KeySpaces::CacheRange, ConstTuple()), "[CacheRange|81]()"},
        {BoxedKey(KeySpaces::VerModTime, MakeTuple(std::uint32_t{7})), "[VerModTime|21](7)"},
        {BoxedKey(7, MakeTuple(std::uint8_t{1})), "[Unknown|7](1)"},
        {BoxedKey(KeySpaces::Empty, ConstTuple()), "[__empty__|0]()"},
        {BoxedKey(MakeTuple("text")), "(__bad_value__)"},
        {BoxedKey(Tuple()), "(__bad_value__)"},
    };
    for (const auto& testCase : cases)
    {
        EXPECT_EQ(testCase.key.ToString(), testCase.text);
    }
    EXPECT_STREQ(GetKeySpaceName(KeySpaces::Checksum), "Checksum");
    EXPECT_STREQ(GetKeySpaceName(KeySpaces::HardPin), "HardPin");
    // The lookup by number has a fallback as well, so it returns a printable name for an
    // unassigned space.
    EXPECT_STREQ(GetKeySpaceName(200), "Unknown");
}

// The list shows the rules: a key sorts before its own extensions, numbers sort before text, and
// the space outweighs everything after it, so the largest App key still precedes VerModTime with
// 0.
TEST(BoxedKeyTest, OrderIsSpaceFirstThenUnboxedKey)
{
    // Each key sorts strictly before the next one.
    const std::vector<BoxedKey> ordered = {
        BoxedKey(KeySpaces::App, ConstTuple()),
        BoxedKey(KeySpaces::App, MakeTuple(TupleElement::Min())),
        BoxedKey(KeySpaces::App, MakeTuple(std::uint32_t{1})),
        BoxedKey(KeySpaces::App, MakeTuple(std::uint32_t{1}, "a")),
        BoxedKey(KeySpaces::App, MakeTuple(std::uint32_t{2})),
        BoxedKey(KeySpaces::App, MakeTuple("A")),
        BoxedKey(KeySpaces::App, MakeTuple("a")),
        BoxedKey(KeySpaces::App, MakeTuple(TupleElement::Max())),
        BoxedKey(KeySpaces::VerModTime, MakeTuple(std::uint32_t{0})),
        BoxedKey(KeySpaces::SoftPin, ConstTuple()),
        BoxedKey(KeySpaces::SoftPin, MakeTuple(std::uint32_t{0})),
    };
    // Compares all 11 * 11 = 121 pairs, including each key with itself. Since the list is strictly
    // ascending, each operator must agree with the same comparison of the two positions.
    for (std::size_t i = 0; i < ordered.size(); ++i)
    {
        for (std::size_t j = 0; j < ordered.size(); ++j)
        {
            SCOPED_TRACE(ordered[i].ToString() + " vs " + ordered[j].ToString());
            EXPECT_EQ(ordered[i] < ordered[j], i < j);
            EXPECT_EQ(ordered[i] > ordered[j], i > j);
            EXPECT_EQ(ordered[i] <= ordered[j], i <= j);
            EXPECT_EQ(ordered[i] >= ordered[j], i >= j);
            EXPECT_EQ(ordered[i] == ordered[j], i == j);
            EXPECT_EQ(ordered[i] != ordered[j], i != j);
        }
    }
}

TEST(BoxedKeyTest, ParsingMarksMalformedKeysBad)
{
    // Text stands where the number of the space belongs.
    const Tuple textSpace = MakeTuple("x", "y");
    const ConstBoxedKey bad(View(textSpace));
    // Braces are needed: with parentheses this line would declare a function.
    const ConstBoxedKey empty{ConstTuple()};
    EXPECT_TRUE(bad.IsBad());
    EXPECT_TRUE(empty.IsBad());
    // Parsing a malformed key does not throw; the error comes only when a part of the key is read.
    // Code that takes keys from outside can therefore ask IsBad first.
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)empty.GetSpace(); }),
              "Invalid tuple structure!");
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)bad.GetKey(); }),
              "Invalid tuple structure!");
    // A bad key equals only another bad key.
    const BoxedKey good(KeySpaces::App, MakeTuple("x"));
    // The two are malformed in different ways and have different bytes, yet compare equal.
    EXPECT_TRUE(bad == empty);
    EXPECT_FALSE(bad != empty);
    EXPECT_FALSE(bad == good);
    EXPECT_TRUE(bad != good);
    // A sub-tuple element claiming 9 bytes past the end of the key.
    const Tuple truncated = Tuple::Concat(MakeTuple(std::uint8_t{1}), MemRange("\x0f\x09", 2));
    // The space element, 1, is well formed here, so the key is found bad only because the elements
    // behind it are checked too.
    EXPECT_TRUE(ConstBoxedKey(View(truncated)).IsBad());
}

TEST(BoxedKeyTest, EmptyMarkerAfterSpaceMeansNoKey)
{
    const Tuple spaceOnly = MakeAdaptiveTuple(std::uint8_t{3});
    // The Empty element right after the space ends the key. What follows it, a here and b in the
    // next tuple, must have no effect.
    const Tuple withMarker1 = MakeAdaptiveTuple(std::uint8_t{3}, TupleElement::Empty(), "a");
    const Tuple withMarker2 = MakeAdaptiveTuple(std::uint8_t{3}, TupleElement::Empty(), "b");
    for (const Tuple* tuple : {&spaceOnly, &withMarker1})
    {
        const ConstBoxedKey key(View(*tuple));
        EXPECT_TRUE(key.HasNoKey());
        EXPECT_FALSE(key.HasKey());
        // A key made of the space alone and one with the marker print the same, with no elements.
        EXPECT_EQ(key.ToString(), "[Unknown|3]()");
    }
    // The bytes differ in the last element, so comparing raw bytes would wrongly tell these two
    // apart.
    EXPECT_TRUE(ConstBoxedKey(View(withMarker1)) == ConstBoxedKey(View(withMarker2)));
}

TEST(BoxedKeyTest, CopiesAreIndependentAndMovesEmptyTheSource)
{
    BoxedKey source(KeySpaces::CacheRange, ConstTuple());
    // The cast selects construction from the base type, which has to copy the bytes just as the
    // ordinary copy constructor does.
    const BoxedKey copy(static_cast<const ConstBoxedKey&>(source));
    EXPECT_TRUE(copy == source);
    EXPECT_EQ(copy.GetSpace(), KeySpaces::CacheRange);
    // Equal contents at different addresses: the copy owns its bytes.
    EXPECT_NE(copy.GetBoxedKey().GetData(), source.GetBoxedKey().GetData());

    BoxedKey moved(std::move(source));
    EXPECT_EQ(moved.GetSpace(), KeySpaces::CacheRange);
    EXPECT_EQ(moved.ToString(), "[CacheRange|81]()");
    // The space can still be read after the move although the bytes are gone, so GetSpace does not
    // depend on them at this point.
    EXPECT_EQ(source.GetSpace(), KeySpaces::CacheRange); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.GetBoxedKey().IsEmpty());

    const Tuple encoded = MakeAdaptiveTuple(std::uint8_t{1}, "k");
    const BoxedKey fromTuple{View(encoded)};
    // Shows the layout directly: the elements 1 and k, parsed as a whole, are the key k in space
    // App.
    EXPECT_EQ(fromTuple, BoxedKey(KeySpaces::App, MakeTuple("k")));
}

TEST(BoxedKeyTest, AnAssignedKeyHoldsItsOwnCopyWhateverItHeldBefore)
{
    const BoxedKey longKey(KeySpaces::App, MakeTuple("a long first element", std::uint32_t{7}));
    const BoxedKey shortKey(KeySpaces::Floating, MakeTuple("b"));
    BoxedKey target(longKey);
    // The target starts with the long key and then takes a short, a long and a short one, so its
    // storage has to cope with both shrinking and growing. The two keys also differ in space, so a
    // space left over from the previous key would show.
    for (const BoxedKey* source : {&shortKey, &longKey, &shortKey})
    {
        target = *source;
        EXPECT_EQ(target, *source);
        EXPECT_EQ(target.ToString(), source->ToString());
        EXPECT_EQ(target.GetSpace(), source->GetSpace());
        EXPECT_NE(target.GetBoxedKey().GetData(), source->GetBoxedKey().GetData());
    }
    // A view into the key's own bytes, and a bad key.
    target = longKey;
    // The source points into the bytes that the assignment replaces. They must be copied before
    // the old storage is overwritten or released.
    target = ConstBoxedKey(target.GetBoxedKey());
    EXPECT_EQ(target, longKey);
    // A bad key can be assigned like any other, and the good key assigned next must clear the bad
    // state again.
    target = ConstBoxedKey(ConstTuple());
    EXPECT_TRUE(target.IsBad());
    target = shortKey;
    EXPECT_EQ(target, shortKey);
}

TEST(BoxedRangeTest, KeySpaceAndPrefixRanges)
{
    const BoxedRange softPins = BoxedRange::ForKeySpace(KeySpaces::SoftPin);
    // Both bounds belong to the range.
    auto contains = [](const BoxedRange& range, const BoxedKey& key) {
        return range.begin <= key && key <= range.end;
    };
    EXPECT_TRUE(contains(softPins, BoxedKey(KeySpaces::SoftPin, MakeTuple(std::uint32_t{0}))));
    EXPECT_TRUE(contains(softPins, BoxedKey(KeySpaces::SoftPin, MakeTuple("zzz", "z"))));
    // The range of a space begins at the smallest first element, and a key with no elements sorts
    // before that. It is therefore left out, although it is in the same space.
    EXPECT_FALSE(contains(softPins, BoxedKey(KeySpaces::SoftPin, ConstTuple())));
    EXPECT_FALSE(contains(softPins, BoxedKey(KeySpaces::Floating, MakeTuple("a"))));
    EXPECT_FALSE(contains(softPins, BoxedKey(KeySpaces::HardPin, MakeTuple("a"))));

    const BoxedKey prefix(KeySpaces::App, MakeTuple("dir"));
    const BoxedRange children = BoxedRange::ForPrefix(prefix);
    // The bounds are the prefix followed by the minimum and by the maximum element. The prefix
    // itself is shorter and sorts before the lower bound, while dir followed by 0 lies inside
    // because the minimum sorts below any number.
    EXPECT_FALSE(contains(children, prefix));
    EXPECT_TRUE(contains(children, BoxedKey(KeySpaces::App, MakeTuple("dir", "a"))));
    EXPECT_TRUE(contains(children, BoxedKey(KeySpaces::App, MakeTuple("dir", std::uint8_t{0}))));
    EXPECT_FALSE(contains(children, BoxedKey(KeySpaces::App, MakeTuple("dis"))));
    EXPECT_EQ(children.ToString(), "{[App|1](\"dir.\", __min__), [App|1](\"dir.\", __max__)}");
}

TEST(BoxedRangeTest, ConversionsKeepTheBounds)
{
    const Tuple begin = MakeTuple("a");
    const Tuple end = MakeTuple("b");
    const BoxedRange range = BoxedRange::FromTuples(begin, end);
    // FromTuples takes no space and puts the keys in App.
    EXPECT_EQ(range.begin.GetSpace(), KeySpaces::App);
    EXPECT_FALSE(range.IsSingleKey());

    const TupleRange plain = range.ToTupleRange();
    EXPECT_EQ(plain.begin.Compare(begin), 0);
    EXPECT_EQ(plain.end.Compare(end), 0);
    EXPECT_EQ(BoxedRange::FromTupleRange(plain), range);
    // The same bounds in another space make a different range.
    EXPECT_NE(BoxedRange::FromTupleRange(plain, KeySpaces::Floating), range);

    const KeyRange bytes = range.ToKeyRange();
    EXPECT_EQ(BoxedRange::FromKeyRange(bytes), range);
    // This form keeps the space in its bytes, so its end parses as a boxed key. The bytes from
    // ToKeyRange are turned back with FromKeyRange, which supplies the space.
    const KeyRange boxedBytes = range.ToBoxedKeyRange();
    EXPECT_EQ(ConstBoxedKey(ConstTuple(boxedBytes.end.GetMemRange())), range.end);

    const BoxedRange single = BoxedRange::ForKey(BoxedKey(range.end));
    EXPECT_TRUE(single.IsSingleKey());
    EXPECT_EQ(single.begin, range.end);
}

TEST(BoxedRangeTest, ReversedBoundsAreLoggedAndKept)
{
    LogCapture capture;
    const BoxedKey low(KeySpaces::App, MakeTuple("a"));
    const BoxedKey high(KeySpaces::App, MakeTuple("b"));
    // The bounds are kept as given, not swapped and not refused, so the caller gets a range that
    // starts at b and ends at a.
    const BoxedRange reversed = BoxedRange::FromKeys(high, low);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Invalid range: " + reversed.ToString()));
    EXPECT_EQ(reversed.begin, high);
    // Without this the warning from the reversed range would still be in the capture and the next
    // check would fail.
    capture.Clear();
    (void)BoxedRange::FromKeys(low, high);
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Invalid range"));
}

} // namespace
