#include "ConfigManager/Setting.h"

#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/OptionalBoolean.h"
#include "ConfigManager/SettingListGetters.h"
#include "ConfigManager/SettingName.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SettingTestLocal {

using namespace Config;

TEST(SettingNameTest, SplitsAtTheLastDot)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"A.b", "A", "b"}, {"A.b.c", "A.b", "c"},         {"NoDot", "NoDot", "NoDot"},
        {"", "", ""},      {"Trailing.", "Trailing", ""}, {".leading", "", "leading"},
    };
    for (const auto& [fullName, section, name] : cases)
    {
        EXPECT_EQ(SplitSettingName(fullName), std::make_pair(section, name)) << fullName;
    }
    EXPECT_EQ(GetSettingSection("A.b.c"), "A.b");
    EXPECT_EQ(JoinSettingName("A.b", "c"), "A.b.c");
}

TEST(SettingTest, DeserializeSplitsTheJoinedNameAgain)
{
    const auto plain =
        Setting::Deserialize("A", "b", MakeTuple(TupleElement::FromString("x")).Get(0));
    EXPECT_EQ(plain.section, "A");
    EXPECT_EQ(plain.name, "b");
    EXPECT_EQ(plain.GetFullName(), "A.b");
    EXPECT_EQ(plain.GetValueType(), static_cast<uint8_t>(TupleElementType::Text));
    EXPECT_EQ(plain.ValueToString(), "x");

    const auto dotted =
        Setting::Deserialize("A", "b.c", MakeTuple(TupleElement::FromUInt32(7)).Get(0));
    EXPECT_EQ(dotted.section, "A.b");
    EXPECT_EQ(dotted.name, "c");
    EXPECT_EQ(dotted.AsUint32(), 7u);

    const Setting noDot("Single", std::string("v"));
    EXPECT_EQ(noDot.section, "Single");
    EXPECT_EQ(noDot.name, "Single");
}

TEST(SettingTest, EachKindRoundTripsThroughItsElement)
{
    const Setting text("S.text", std::string("hello"));
    const Setting small("S.small", uint32_t{4294967295u});
    const Setting big("S.big", uint64_t{18446744073709551615ull});
    const Setting list("S.list", MultiString{"a", "", "c"});

    for (const auto* setting : {&text, &small, &big, &list})
    {
        const auto copy =
            Setting::Deserialize(setting->section, setting->name, setting->GetValue());
        EXPECT_EQ(copy, *setting) << setting->GetFullName();
        EXPECT_EQ(copy.GetValueType(), setting->GetValueType());
        EXPECT_EQ(setting->value.Count(), 1u);
    }
    EXPECT_EQ(text.ValueToString(), "hello");
    EXPECT_EQ(small.ValueToString(), "4294967295");
    EXPECT_EQ(big.ValueToString(), "18446744073709551615");
    EXPECT_EQ(list.ValueToString(), R"(("a", "", "c"))");
    EXPECT_EQ(list.AsMultiString(), (MultiString{"a", "", "c"}));
    EXPECT_EQ(Setting("S.empty", MultiString{}).AsMultiString(), MultiString{});
}

TEST(SettingTest, NumbersAreReadTruncatedToTheAskedWidth)
{
    const Setting big("S.n", uint64_t{0x1'0000'0102ull});
    EXPECT_EQ(big.AsUint32(), 0x102u);
    EXPECT_EQ(big.AsUint8(), 2u);
    EXPECT_TRUE(big.AsBool());
    // The low 32 bits are zero, so the flag reads false although the number is not.
    EXPECT_FALSE(Setting("S.n", uint64_t{0x1'0000'0000ull}).AsBool());
    EXPECT_FALSE(Setting("S.n", uint32_t{0}).AsBool());
}

TEST(SettingTest, ValueOfAnotherKindIsRefused)
{
    const auto version = MakeTuple(TupleElement::FromUInt8(1));
    EXPECT_TRUE(
        CatchAs<AssertionFailedException>([&] { Setting::Deserialize("A", "b", version.Get(0)); }));
    EXPECT_TRUE(CatchAs<AssertionFailedException>([&] { Setting::ToString(version); }));
    EXPECT_TRUE(CatchAs<AssertionFailedException>([&] {
        ExtendedSetting::Deserialize("A", "b", version.Get(0), ExtendedSetting::Scope::Local);
    }));
}

TEST(SettingTest, ExtendedSettingKeepsItsScope)
{
    const auto element = MakeTuple(TupleElement::FromString("v"));
    const auto extended =
        ExtendedSetting::Deserialize("A", "b.c", element.Get(0), ExtendedSetting::Scope::Local);
    EXPECT_EQ(extended.scope, ExtendedSetting::Scope::Local);
    EXPECT_EQ(extended.GetFullName(), "A.b.c");
    EXPECT_EQ(extended.name, "c");
    EXPECT_EQ(extended.ValueToString(), "v");
}

TEST(SettingTest, EqualityComparesFullNameKindAndText)
{
    // Different splits of one full name are equal.
    Setting splitLate("A.b.c", std::string("v"));
    Setting splitEarly = splitLate;
    splitEarly.section = "A";
    splitEarly.name = "b.c";
    EXPECT_EQ(splitLate, splitEarly);

    EXPECT_NE(Setting("A.b", uint32_t{1}), Setting("A.b", uint64_t{1}));
    EXPECT_NE(Setting("A.b", std::string("1")), Setting("A.b", uint32_t{1}));
    EXPECT_NE(Setting("A.b", uint32_t{1}), Setting("A.c", uint32_t{1}));
    EXPECT_NE(Setting("A.b", uint32_t{1}), Setting("A.b", uint32_t{2}));
    EXPECT_EQ(Setting("A.b", MultiString{"x", "y"}), Setting("A.b", MultiString{"x", "y"}));
    EXPECT_NE(Setting("A.b", MultiString{"x", "y"}), Setting("A.b", MultiString{"y", "x"}));
}

TEST(SettingTest, CopiesOwnTheirValue)
{
    SettingList list;
    {
        const Setting original("S.text", std::string("kept"));
        list.push_back(original);
        list.push_back(original);
    }
    Setting assigned;
    assigned = list.front();
    list.clear();
    EXPECT_EQ(assigned.ValueToString(), "kept");
    Setting moved(std::move(assigned));
    EXPECT_EQ(moved.ValueToString(), "kept");
}

TEST(SettingTest, NamesOfKindsAndThreeStates)
{
    EXPECT_EQ(ValueTypeToString(1), "String");
    EXPECT_EQ(ValueTypeToString(3), "Uint32");
    EXPECT_EQ(ValueTypeToString(4), "Uint64");
    EXPECT_EQ(ValueTypeToString(7), "MultiString");
    EXPECT_EQ(ValueTypeToString(2), "<unknown>");
    EXPECT_EQ(OptionalBooleanToString(OptionalBoolean::Unset), "Unset");
    EXPECT_EQ(OptionalBooleanToString(OptionalBoolean::True), "True");
    EXPECT_EQ(OptionalBooleanToString(OptionalBoolean::False), "False");
    EXPECT_EQ(OptionalBooleanToString(static_cast<OptionalBoolean>(3)), "");
}

TEST(SettingListGettersTest, FirstSettingOfTheNameWins)
{
    const SettingList settings = {
        Setting("Other.count", uint32_t{1}),
        Setting("Section.count", uint32_t{2}),
        Setting("Section.big", uint64_t{1ull << 40}),
        Setting("Section.text", std::string("t")),
        Setting("Section.list", MultiString{"a", "b"}),
        Setting("Section.flag", uint32_t{0}),
    };
    // The section is not compared: the first "count" is the other section's.
    EXPECT_EQ(GetUint32Setting(settings, "count"), 1u);
    EXPECT_EQ(GetUint64Setting(settings, "big"), 1ull << 40);
    EXPECT_EQ(GetStringSetting(settings, "text"), "t");
    EXPECT_EQ(GetMultiStringSetting(settings, "list"), (MultiString{"a", "b"}));
    EXPECT_FALSE(GetBoolSetting(settings, "flag"));
    EXPECT_TRUE(GetBoolSetting(settings, "count"));
    EXPECT_EQ(TryGetUint32Setting(settings, "count"), 1u);
    EXPECT_EQ(TryGetStringSetting(settings, "text"), "t");
}

TEST(SettingListGettersTest, AbsentNameIsRefusedOrEmpty)
{
    const SettingList settings = {Setting("Section.count", uint32_t{2})};
    const auto error = CatchAs<InvalidKeyException>([&] { GetUint32Setting(settings, "Count"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Invalid key Count");
    EXPECT_TRUE(CatchAs<InvalidKeyException>([&] { GetStringSetting(settings, "missing"); }));
    EXPECT_FALSE(TryGetUint32Setting(settings, "missing"));
    EXPECT_FALSE(TryGetStringSetting(settings, "missing"));
}

TEST(SettingListGettersTest, ReadingAnotherKindIsRefused)
{
    const SettingList settings = {Setting("Section.text", std::string("abc")),
                                  Setting("Section.count", uint32_t{2})};
    EXPECT_THROW(GetMultiStringSetting(settings, "text"), std::runtime_error);
    EXPECT_THROW(GetUint32Setting(settings, "text"), std::runtime_error);
    EXPECT_THROW(GetStringSetting(settings, "count"), std::runtime_error);
}

} // namespace SettingTestLocal
