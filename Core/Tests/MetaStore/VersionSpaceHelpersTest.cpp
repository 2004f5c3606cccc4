/*
 * Pins down the helpers that read state, store time and modification time out of boxed values, and
 * the layout of the time record's key and value. WithState builds values with or without each
 * optional part, so that an absent part can be told from one set to zero. Values without a valid
 * box are passed to the readers as well, and each must throw the same message.
 */
#include "MetaStore/Common/VersionSpaceHelpers.h"

#include "Common/ThrownMessage.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/ZeroVersion.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An empty optional leaves that part of the value unset, which is not the same as setting it to
// zero.
BoxedValue WithState(std::optional<std::uint8_t> state, std::optional<Version> sTime = {})
{
    BoxedValue value = BoxedValue::FromValue(MakeTuple("v"));
    if (sTime)
    {
        value.SetSTime(*sTime);
    }
    if (state)
    {
        value.SetState(*state);
    }
    return value;
}

TEST(VersionSpaceHelpersTest, StatesAndStoreTimes)
{
    struct Case
    {
        BoxedValue value;
        std::uint8_t state;
        bool live;
        bool deleted;
    };
    BoxedValue emptyMarkerState = WithState(std::nullopt);
    emptyMarkerState.SetMTime(Version(1, 1));
    {
        // Element 3 as an explicit Empty marker.
        Tuple padded;
        padded.Assign(emptyMarkerState.GetBoxedValue());
        padded.SetAdaptive(3, TupleElement::Empty());
        // Rebuilt from the padded tuple, this value has an element where the state would be, but
        // an Empty one. It must read as state 0, just like a value with no state at all.
        emptyMarkerState = BoxedValue(ConstTuple(padded.GetData(), padded.GetSize()));
    }
    // Live and deleted are not opposites: state 2 is neither. Code that takes a value for deleted
    // because it is not live would get that state wrong.
    const std::vector<Case> cases = {
        {WithState(std::nullopt), 0, true, false},
        {emptyMarkerState, 0, true, false},
        {WithState(0), 0, true, false},
        {WithState(1), 1, false, true},
        {WithState(2), 2, false, false},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.value.ToString());
        EXPECT_EQ(GetValueState(testCase.value), testCase.state);
        EXPECT_EQ(IsLiveValue(testCase.value), testCase.live);
        EXPECT_EQ(IsDeletedValue(testCase.value), testCase.deleted);
        EXPECT_EQ(
            HasLiveValue(BoxedKeyValue(BoxedKey(1, MakeTuple("k")), BoxedValue(testCase.value))),
            testCase.live);
        // None of these values has a store time, so zero is returned.
        EXPECT_EQ(GetStoreTimeOrZero(BoxedKey(), testCase.value), ZeroVersion);
    }
    // The printed text says DELETED for state 2 too, although IsDeletedValue is false for it.
    EXPECT_EQ(WithState(2).ToString().find("DELETED") != std::string::npos, true);

    const BoxedValue stamped = WithState(0, Version(4, 9));
    EXPECT_EQ(GetStoreTimeOrZero(BoxedKey(1, MakeTuple("a")), stamped), Version(4, 9));
    // The key's space makes no difference: the same time comes back for space 21 as for space 1.
    EXPECT_EQ(GetStoreTimeOrZero(BoxedKey(21, MakeTuple("b")), stamped), Version(4, 9));
    EXPECT_EQ(GetStoreTimeOrZero(BoxedKey(), WithState(0, ZeroVersion)), ZeroVersion);
}

// These bytes are how the record is found in a database, so another layout would miss the records
// already stored.
TEST(VersionSpaceHelpersTest, ModTimeKeyBytes)
{
    const BoxedKey key = MakeModTimeKey(7);
    const ConstTuple bytes = key.GetBoxedKey();
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    EXPECT_EQ(std::string(bytes.GetData(), bytes.GetSize()),
              std::string("\x02\x15\x03\x07\x00\x00\x00", 7));
    EXPECT_EQ(key.GetSpace(), KeySpaces::VerModTime);
    EXPECT_TRUE(key.HasKey());
    EXPECT_EQ(key.ToString(), "[VerModTime|21](7)");
    // Four different bytes show the order: the number is stored with its lowest byte first, as 04
    // 03 02 01.
    const BoxedKey otherKey = MakeModTimeKey(0x01020304);
    const ConstTuple other = otherKey.GetBoxedKey();
    EXPECT_EQ(std::string(other.GetData(), other.GetSize()),
              std::string("\x02\x15\x03\x04\x03\x02\x01", 7));
}

TEST(VersionSpaceHelpersTest, ModTimeValueRoundTrip)
{
    const Version time(12, 345678);
    const BoxedValue stored = MakeModTimeValue(time);
    const ConstBoxedValue view(stored.GetBoxedValue());
    // The time is the value's content. The box's own store time, modification time and state stay
    // unset, and having no state makes the record live.
    EXPECT_EQ(ParseModTimeValue(view), time);
    EXPECT_EQ(view.GetSTime(), std::nullopt);
    EXPECT_EQ(view.GetMTime(), std::nullopt);
    EXPECT_EQ(view.GetState(), std::nullopt);
    EXPECT_TRUE(IsLiveValue(view));
    EXPECT_FALSE(view.IsEmpty());

    // An empty value has no element to read, which raises a different exception than content of
    // the wrong type does below.
    EXPECT_EQ(ThrownMessage<std::out_of_range>([] { (void)ParseModTimeValue(BoxedValue()); }),
              "elementIndex too big");
    EXPECT_EQ(ThrownMessage<BadValueException>(
                  [] { (void)ParseModTimeValue(BoxedValue::FromValue(MakeTuple("x"))); }),
              "Invalid tuple structure!");

    // GetValueModTime reads the time kept in the box, whereas ParseModTimeValue reads it from the
    // content.
    BoxedValue withMTime = BoxedValue::FromValue(MakeTuple("v"));
    withMTime.SetMTime(time);
    EXPECT_EQ(GetValueModTime(BoxedKeyValue(BoxedKey(1, MakeTuple("k")), std::move(withMTime))),
              time);
}

TEST(VersionSpaceHelpersTest, BadValuesThrowFromEveryReader)
{
    const Tuple plain = MakeTuple("not boxed");
    // Neither this view nor the pair made from it throws; the fault shows only once a reader looks
    // inside.
    const ConstBoxedValue bad(ConstTuple(plain.GetData(), plain.GetSize()));
    const BoxedKeyValue badPair(BoxedKey(1, MakeTuple("k")), BoxedValue(bad));
    const std::string message = "Invalid tuple structure!";
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)GetValueState(bad); }), message);
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)IsLiveValue(bad); }), message);
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)IsDeletedValue(bad); }), message);
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)HasLiveValue(badPair); }), message);
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)GetValueModTime(badPair); }), message);
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)GetStoreTimeOrZero(BoxedKey(), bad); }),
              message);
    EXPECT_EQ(ThrownMessage<BadValueException>([&] { (void)ParseModTimeValue(bad); }), message);
}

} // namespace
