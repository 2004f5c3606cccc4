/*
 * Checks boxed values, tuples that nest the plain value as their first element and can carry an
 * sTime, an mTime and a state in the slots behind it. Slots are found by position, so the tests
 * look closely at gaps, at values that are absent or empty, and at slots of the wrong type. The
 * last test joins a boxed key and a boxed value into a pair.
 */
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/BoxedKeyValue.h"

#include <gtest/gtest.h>

#include <cstdint>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace BoxedValueTestLocal {

namespace {

ConstTuple View(const Tuple& tuple)
{
    return ConstTuple(tuple.GetData(), tuple.GetSize());
}

TEST(BoxedValueTest, VersionDataIsReadBackAndPrinted)
{
    BoxedValue value = BoxedValue::FromValue(MakeTuple("v"));
    EXPECT_EQ(value.ToString(), "((\"v.\"), sTime=__not_set__, mTime=__not_set__, __not_set__)");
    value.SetSTime(Version(3, 10));
    // The state is set while the mTime before it is not. The gap has to be kept, otherwise the
    // state would slide into the slot of the mTime.
    value.SetState(ConstBoxedValue::DeletedState);
    EXPECT_EQ(value.GetSTime(), Version(3, 10));
    EXPECT_EQ(value.GetMTime(), std::nullopt);
    EXPECT_EQ(value.GetState(), ConstBoxedValue::DeletedState);
    EXPECT_EQ(value.ToString(), "((\"v.\"), sTime=3:10, mTime=__not_set__, DELETED)");
    value.SetMTime(Version(4, 2));
    value.SetState(ConstBoxedValue::LiveState);
    EXPECT_EQ(value.ToString(), "((\"v.\"), sTime=3:10, mTime=4:2, LIVE)");
    // Takes back only the mTime; the value itself must come through all these edits unchanged.
    value.ClearMTime();
    EXPECT_EQ(value.GetMTime(), std::nullopt);
    EXPECT_EQ(value.GetValue().Compare(MakeTuple("v")), 0);

    // Re-parsed from its bytes, the value reads the same.
    const ConstBoxedValue parsed(value.GetBoxedValue());
    EXPECT_EQ(parsed, value);
    EXPECT_EQ(parsed.GetSTime(), Version(3, 10));
}

TEST(BoxedValueTest, FromValueCarriesOnlyTheSetVersionData)
{
    BoxedValue source = BoxedValue::FromValue(MakeTuple("s"));
    source.SetMTime(Version(9, 1));
    // The new value takes its version data from source but not the content of source.
    const BoxedValue copy = BoxedValue::FromValue(MakeTuple("c"), &source);
    // Three elements: the value, an Empty placeholder for the missing sTime, and the mTime. The
    // unset state is last and needs no placeholder, so it is left out.
    EXPECT_EQ(copy.GetBoxedValue().Count(), 3u);
    EXPECT_EQ(copy.GetBoxedValue().Get(1).GetType(), TupleElementType::Empty);
    EXPECT_EQ(copy.GetMTime(), Version(9, 1));
    EXPECT_EQ(copy.GetSTime(), std::nullopt);
    EXPECT_EQ(copy.GetState(), std::nullopt);

    // Only two elements: nothing to clear.
    BoxedValue twoElements = BoxedValue::FromValue(MakeTuple("t"));
    twoElements.SetSTime(Version(1, 1));
    // A copy of the bytes before the call. With only a value and an sTime there is no slot for the
    // mTime, and clearing it must not add one.
    const Tuple before(MakeTuple(twoElements.GetBoxedValue()));
    twoElements.ClearMTime();
    EXPECT_EQ(MakeTuple(twoElements.GetBoxedValue()).Compare(before), 0);
}

TEST(BoxedValueTest, EmptyAndAbsentValues)
{
    const BoxedValue emptyValue = BoxedValue::FromValue(ConstTuple());
    EXPECT_TRUE(emptyValue.IsEmpty());
    EXPECT_TRUE(emptyValue.GetValue().IsEmpty());
    const ConstBoxedValue reparsed(emptyValue.GetBoxedValue());
    // The bytes hold a nested tuple without elements, so what is parsed from them counts as a
    // present value. Only the object built from nothing reports itself as empty, while GetValue is
    // empty for both.
    EXPECT_FALSE(reparsed.IsEmpty());
    EXPECT_TRUE(reparsed.GetValue().IsEmpty());

    // An absent value given version data stays well formed.
    BoxedValue absent;
    EXPECT_TRUE(absent.IsEmpty());
    EXPECT_FALSE(absent.IsBad());
    // Setting a state on an absent value also has to fill the value slot in front of it, or the
    // result could not be parsed again.
    absent.SetState(ConstBoxedValue::DeletedState);
    EXPECT_FALSE(ConstBoxedValue(absent.GetBoxedValue()).IsBad());
    EXPECT_EQ(absent.GetState(), ConstBoxedValue::DeletedState);
    EXPECT_TRUE(absent.GetValue().IsEmpty());
}

TEST(BoxedValueTest, MalformedValuesAreBad)
{
    // The first element is text, not a nested tuple.
    const Tuple notNested = MakeTuple("plain");
    const ConstBoxedValue bad(View(notNested));
    const ConstBoxedValue noBytes{ConstTuple()};
    EXPECT_TRUE(bad.IsBad());
    EXPECT_TRUE(noBytes.IsBad());
    // Parsed from no bytes, a value is both empty and bad, unlike the default constructed one
    // above, which is only empty.
    EXPECT_TRUE(noBytes.IsEmpty());
    EXPECT_EQ(bad.ToString(), "(__bad_value__)");
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)noBytes.GetValue(); }),
              "Invalid tuple structure!");
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)bad.GetSTime(); }),
              "Invalid tuple structure!");
    EXPECT_TRUE(bad == noBytes);

    // A time slot holding something other than a Version.
    const Tuple wrongTime = MakeTuple(MakeTuple("v"), "not a version");
    const ConstBoxedValue wrong(View(wrongTime));
    // Parsing does not look at the type of the time slot. The error appears when the slot is read:
    // GetSTime throws, while ToString falls back to the bad value text.
    EXPECT_FALSE(wrong.IsBad());
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)wrong.GetSTime(); }),
              "Invalid tuple structure!");
    EXPECT_EQ(wrong.ToString(), "(__bad_value__)");

    // Copies of a bad value are bad and hold no bytes; a moved-from value is absent and bad.
    const BoxedValue badCopy(bad);
    EXPECT_TRUE(badCopy.IsBad());
    BoxedValue good = BoxedValue::FromValue(MakeTuple("g"));
    const BoxedValue taken(std::move(good));
    EXPECT_TRUE(good.IsBad()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(good.IsEmpty());
    EXPECT_EQ(taken.GetValue().Compare(MakeTuple("g")), 0);
}

TEST(BoxedKeyValueTest, MakeSizeAndText)
{
    const BoxedKeyValue pair = BoxedKeyValue::Make(KeySpaces::App, MakeTuple("k"), MakeTuple("v"));
    // The size counts the encoded forms, so the key's space and the value's version data are
    // included.
    EXPECT_EQ(pair.GetByteSize(),
              pair.key.GetBoxedKey().GetSize() + pair.value.GetBoxedValue().GetSize());
    EXPECT_EQ(pair.ToString(),
              "[App|1](\"k.\") -> ((\"v.\"), sTime=__not_set__, mTime=__not_set__, __not_set__)");

    const Tuple badKey = MakeTuple("x");
    // The value is a good copy, so the exception below can only come from the key.
    const BoxedKeyValue bad(BoxedKey(View(badKey)), BoxedValue(pair.value));
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)bad.GetByteSize(); }),
              "Invalid tuple structure!");
}

} // namespace

} // namespace BoxedValueTestLocal
