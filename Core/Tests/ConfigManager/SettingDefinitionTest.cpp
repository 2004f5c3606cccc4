#include "ConfigManager/SettingDefinition.h"

#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SettingDefinitionTestLocal {

using namespace Config;

namespace {

SettingDefinition MakeDefinition(const TupleElement& defaultValue, SettingValidator validator = {},
                                 SettingInputConverter inputConverter = {})
{
    return MakeSettingEntry(
        {"Section.Sub", "Name"},
        SettingProperties(defaultValue, SettingDefinition::Immediate, SettingDefinition::Yes,
                          SettingDefinition::Basic, SettingDefinition::None,
                          SettingDefinition::Local | SettingDefinition::Global, "description",
                          "type description", std::move(validator), std::move(inputConverter), {}));
}

const SettingDefinition& Uint32Definition()
{
    static const auto definition = MakeDefinition(TupleElement::FromUInt32(0));
    return definition;
}

const SettingDefinition& Uint64Definition()
{
    static const auto definition = MakeDefinition(TupleElement::FromUInt64(0));
    return definition;
}

const SettingDefinition& StringDefinition()
{
    static const auto definition = MakeDefinition(TupleElement::FromString("default"));
    return definition;
}

const SettingDefinition& ListDefinition()
{
    static const Tuple empty;
    static const auto definition = MakeDefinition(TupleElement::FromConstTuple(empty));
    return definition;
}

} // namespace

TEST(SettingDefinitionTest, PropertiesConstructorsAgree)
{
    const auto first =
        SettingProperties(TupleElement::FromUInt32(5), 1, 2, 1, 5, 2, "d", "t", {}, {}, {});
    const auto second =
        SettingProperties(TupleElement::FromUInt32(5), 1, 2, 1, "d", "t", {}, {}, {}, 5, 2);
    for (const auto* properties : {&first, &second})
    {
        EXPECT_EQ(properties->effect, 1);
        EXPECT_EQ(properties->edit, 2);
        EXPECT_EQ(properties->level, 1);
        EXPECT_EQ(properties->encryption, 5);
        EXPECT_EQ(properties->scopes, 2);
        EXPECT_EQ(properties->description, "d");
        EXPECT_EQ(properties->typeDescription, "t");
        EXPECT_EQ(properties->defaultValue.Count(), 1u);
    }
}

TEST(SettingDefinitionTest, DefaultConstructedDefinition)
{
    const SettingDefinition definition;
    EXPECT_TRUE(definition.section.empty());
    EXPECT_TRUE(definition.name.empty());
    EXPECT_EQ(definition.properties.effect, SettingDefinition::Immediate);
    EXPECT_EQ(definition.properties.edit, SettingDefinition::No);
    EXPECT_EQ(definition.properties.encryption, SettingDefinition::ClientSide);
    EXPECT_EQ(definition.properties.scopes, 3);
    EXPECT_EQ(definition.properties.defaultValue.Count(), 0u);
    EXPECT_EQ(definition.GetValueType(), 0);
    // A definition without a value kind refuses every value with a clear error.
    const auto error = CatchAs<InvalidArgumentException>([&] { definition.CreateSetting("1"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Unsupported setting type: <unknown>");
}

TEST(SettingDefinitionTest, DefaultSettingCarriesSectionNameAndDefault)
{
    const auto setting = StringDefinition().GetDefaultSetting();
    EXPECT_EQ(setting.section, "Section.Sub");
    EXPECT_EQ(setting.name, "Name");
    EXPECT_EQ(setting.ValueToString(), "default");
    EXPECT_EQ(StringDefinition().GetValueType(), 1);
    EXPECT_EQ(ListDefinition().GetValueType(), 7);
    EXPECT_EQ(ListDefinition().GetDefaultSetting().AsMultiString(), MultiString{});
}

TEST(SettingDefinitionTest, NumbersFromTextAndIntegers)
{
    struct Case
    {
        const SettingDefinition* definition;
        std::string text;
        uint64_t expected;
    };
    const std::vector<Case> accepted = {
        {&Uint32Definition(), "42", 42},
        {&Uint32Definition(), "+42", 42},
        {&Uint32Definition(), "0", 0},
        {&Uint32Definition(), "4294967295", 4294967295ull},
        {&Uint32Definition(), "007", 7},
        {&Uint64Definition(), "4294967296", 4294967296ull},
        {&Uint64Definition(), "18446744073709551615", 18446744073709551615ull},
    };
    for (const auto& [definition, text, expected] : accepted)
    {
        const auto setting = definition->CreateSetting(text);
        EXPECT_EQ(setting.GetValueType(), definition->GetValueType()) << text;
        EXPECT_EQ(setting.GetValue().ScalarAsUint64(), expected) << text;
        EXPECT_EQ(setting.GetFullName(), "Section.Sub.Name");
    }
    EXPECT_EQ(Uint32Definition().CreateSetting(7).AsUint32(), 7u);
    EXPECT_EQ(Uint32Definition().CreateSetting(7u).AsUint32(), 7u);
    EXPECT_EQ(Uint64Definition().CreateSetting(1ull << 40).AsUint64(), 1ull << 40);
}

TEST(SettingDefinitionTest, NonNumericTextIsRefusedNamingTheText)
{
    const std::vector<std::pair<const SettingDefinition*, std::string>> refused = {
        {&Uint32Definition(), "4294967296"}, {&Uint32Definition(), ""},
        {&Uint32Definition(), " 42"},        {&Uint32Definition(), "42 "},
        {&Uint32Definition(), "42x"},        {&Uint32Definition(), "+"},
        {&Uint32Definition(), "++1"},        {&Uint32Definition(), "0x10"},
        {&Uint32Definition(), "1.5"},        {&Uint64Definition(), "18446744073709551616"},
    };
    for (const auto& [definition, text] : refused)
    {
        const auto error =
            CatchAs<SettingNonNumericValueException>([&] { definition->CreateSetting(text); });
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->message, "Invalid value! Numeric conversion failed for '" + text + "'.");
    }
    try
    {
        Uint32Definition().CreateSetting("abc");
        FAIL();
    }
    catch (const SettingValidationFailedException& error)
    {
        EXPECT_EQ(error.GetSection(), "Section.Sub");
        EXPECT_EQ(error.GetName(), "Name");
        EXPECT_EQ(error.GetValidationId(), "Setting.Validation.NonNumericValue");
    }
}

TEST(SettingDefinitionTest, NegativeValuesAreRefused)
{
    for (const auto* definition : {&Uint32Definition(), &Uint64Definition()})
    {
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { definition->CreateSetting(-1); },
                 [&] { definition->CreateSetting(std::string("-0")); },
                 [&] { definition->CreateSetting(std::string("-abc")); },
             })
        {
            const auto error = CatchAs<SettingNegativeValueException>(call);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, "Invalid value! Negative values are not supported.");
        }
    }
    try
    {
        Uint32Definition().CreateSetting(-5);
        FAIL();
    }
    catch (const SettingValidationFailedException& error)
    {
        EXPECT_EQ(error.GetValidationId(), "Setting.Validation.NegativeValue");
    }
}

TEST(SettingDefinitionTest, StringKindStoresTheDecimalText)
{
    EXPECT_EQ(StringDefinition().CreateSetting(5u).ValueToString(), "5");
    EXPECT_EQ(StringDefinition().CreateSetting(-5).ValueToString(), "-5");
    EXPECT_EQ(StringDefinition().CreateSetting(std::string(" as is ")).ValueToString(), " as is ");
}

TEST(SettingDefinitionTest, KindMismatchesAreRefused)
{
    // A list never comes from one text, not even the empty one.
    for (const auto& call : std::vector<std::function<void()>>{
             [] { ListDefinition().CreateSetting(1); },
             [] { ListDefinition().CreateSetting(std::string()); },
             [] { ListDefinition().CreateSetting(std::string("a")); },
         })
    {
        const auto typed = CatchAs<InvalidArgumentException>(call);
        ASSERT_TRUE(typed);
        EXPECT_EQ(typed->message, "Unsupported setting type: MultiString");
        EXPECT_EQ(typed->arguments, std::vector<std::string>{"Section.Sub.Name"});
    }

    const auto list = CatchAs<InvalidArgumentException>(
        [] { StringDefinition().CreateSetting(MultiString{"a"}); });
    ASSERT_TRUE(list);
    EXPECT_EQ(list->message, "Invalid argument");
    EXPECT_EQ(list->arguments, (std::vector<std::string>{"Unsupported setting type: ", "String"}));
}

TEST(SettingDefinitionTest, ListsBecomeMultiStringSettings)
{
    const auto setting = ListDefinition().CreateSetting(MultiString{"x", "y"});
    EXPECT_EQ(setting.AsMultiString(), (MultiString{"x", "y"}));
    EXPECT_EQ(setting.GetFullName(), "Section.Sub.Name");
}

TEST(SettingDefinitionTest, ValidatorDecides)
{
    const auto belowTen = MakeDefinition(
        TupleElement::FromUInt32(0), [](const TupleElement& e) { return e.ScalarAsUint64() < 10; });
    EXPECT_EQ(belowTen.CreateSetting(9).AsUint32(), 9u);
    const auto error =
        CatchAs<SettingValidationFailedException>([&] { belowTen.CreateSetting("10"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Invalid value! Setting validation failed.");
    try
    {
        belowTen.CreateSetting(10u);
        FAIL();
    }
    catch (const SettingValidationFailedException& refusal)
    {
        EXPECT_EQ(refusal.GetValidationId(), "Setting.Validation.Generic");
        EXPECT_EQ(refusal.GetSection(), "Section.Sub");
    }

    const auto nonEmptyList =
        MakeDefinition(TupleElement::FromConstTuple(Tuple()),
                       [](const TupleElement& e) { return e.GetWord() != 0; });
    const auto listError =
        CatchAs<InvalidArgumentException>([&] { nonEmptyList.CreateSetting(MultiString{}); });
    ASSERT_TRUE(listError);
    EXPECT_EQ(listError->message, "Invalid value! Setting validation failed.");
}

TEST(SettingDefinitionTest, ValidityChecksNameKindAndValidator)
{
    const auto& definition = Uint32Definition();
    EXPECT_TRUE(definition.IsValid(Setting("Section.Sub.Name", uint32_t{1})));
    EXPECT_FALSE(definition.IsValid(Setting("Section.Sub.name", uint32_t{1})));
    EXPECT_FALSE(definition.IsValid(Setting("section.Sub.Name", uint32_t{1})));
    EXPECT_FALSE(definition.IsValid(Setting("Section.Sub.Name", uint64_t{1})));
    EXPECT_FALSE(definition.IsValid(Setting("Section.Sub.Name", std::string("1"))));
    // The same full name split differently is another setting.
    Setting resplit("Section.Sub.Name", uint32_t{1});
    resplit.section = "Section";
    resplit.name = "Sub.Name";
    EXPECT_FALSE(definition.IsValid(resplit));
}

TEST(SettingDefinitionTest, RecreatingAnotherSettingConvertsItsValue)
{
    const Setting text("Elsewhere.other", std::string("+17"));
    const auto number = Uint32Definition().CreateSetting(text);
    EXPECT_EQ(number.GetFullName(), "Section.Sub.Name");
    EXPECT_EQ(number.AsUint32(), 17u);

    const auto wide = Uint64Definition().CreateSetting(Setting("X.y", uint32_t{3}));
    EXPECT_EQ(wide.GetValueType(), 4);
    EXPECT_EQ(wide.AsUint64(), 3u);

    EXPECT_EQ(StringDefinition().CreateSetting(Setting("X.y", uint64_t{9})).ValueToString(), "9");
    EXPECT_EQ(ListDefinition().CreateSetting(Setting("X.y", MultiString{"a"})).AsMultiString(),
              MultiString{"a"});
    EXPECT_TRUE(CatchAs<SettingNonNumericValueException>(
        [] { Uint32Definition().CreateSetting(Setting("X.y", std::string("many"))); }));
    EXPECT_TRUE(CatchAs<SettingNonNumericValueException>(
        [] { Uint32Definition().CreateSetting(Setting("X.y", uint64_t{1ull << 32})); }));
}

TEST(SettingDefinitionTest, ConvertInputUsesTheConverterWhenPresent)
{
    EXPECT_EQ(StringDefinition().ConvertInput("Text", "context"), "Text");
    std::string seenContext;
    const auto upper = MakeDefinition(TupleElement::FromString(""), {},
                                      [&](const std::string& text, const std::string& context) {
                                          seenContext = context;
                                          return text + "!";
                                      });
    EXPECT_EQ(upper.ConvertInput("Text", "Parsing legacy setting"), "Text!");
    EXPECT_EQ(seenContext, "Parsing legacy setting");
}

TEST(SettingDefinitionTest, CopiesAreDeep)
{
    SettingDefinition copy;
    {
        const auto original = MakeDefinition(TupleElement::FromString("value"),
                                             [](const TupleElement&) { return false; });
        copy = original;
    }
    EXPECT_EQ(copy.GetDefaultSetting().ValueToString(), "value");
    EXPECT_FALSE(copy.IsValid(copy.GetDefaultSetting()));
    const SettingDefinition second(copy);
    EXPECT_EQ(second.GetDefaultSetting().ValueToString(), "value");
}

TEST(SettingDefinitionTest, EffectAndEditTexts)
{
    EXPECT_EQ(EffectToString(0), "Immediate");
    EXPECT_EQ(EffectToString(1), "AfterRestart");
    EXPECT_EQ(EffectToString(7), "");
    EXPECT_EQ(EditToString(0), "No");
    EXPECT_EQ(EditToString(1), "Yes");
    EXPECT_EQ(EditToString(2), "Admin");
    EXPECT_EQ(EditToString(3), "");
}

} // namespace SettingDefinitionTestLocal
