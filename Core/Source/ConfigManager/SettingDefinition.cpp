/*
 * Describes one setting and turns raw values into Setting objects that fit it. The kind is not
 * kept separately: it is the type of the default value's element, and it decides how input is
 * parsed. Numbers and texts all pass through CreateFromText as text, lists have their own
 * overload, and another setting's value is sent to the overload for its kind; each route ends in
 * IsValid. Creation does not call ConvertInput, so raw input such as "64M" for a number must be
 * converted first.
 */
#include "ConfigManager/SettingDefinition.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingValidationExceptions.h"

#include <charconv>
#include <limits>
#include <optional>

namespace Config {
namespace {

// An optional "+" followed by decimal digits only, at most `limit`.
std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t limit)
{
    std::string_view digits(text);
    if (!digits.empty() && digits.front() == '+')
    {
        // Drops a single "+" only: "+5" gives 5, while "++5" and a lone "+" fail the digit check
        // that follows.
        digits.remove_prefix(1);
    }
    // from_chars would accept neither a sign nor blanks, but check explicitly: only digits.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    {
        return std::nullopt;
    }
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Two bounds apply: from_chars reports an error for numbers above 64 bits, and `limit` catches
    // those that fit 64 bits but not the setting's kind, such as 4294967296 for a Uint32.
    if (error != std::errc() || end != digits.data() + digits.size() || number > limit)
    {
        return std::nullopt;
    }
    return number;
}

} // namespace

// The five numeric properties share the type uint8_t, so swapping two arguments still compiles.
// The default element also fixes the kind of the setting, so its exact width matters: a Uint32
// default makes a definition whose settings are Uint32.
SettingProperties::SettingProperties(const TupleElement& defaultElement, uint8_t effectValue,
                                     uint8_t editValue, uint8_t levelValue, uint8_t encryptionValue,
                                     uint8_t scopesValue, std::string descriptionText,
                                     std::string typeDescriptionText,
                                     SettingValidator validatorHook,
                                     SettingInputConverter inputConverterHook,
                                     SettingDisplayConverter displayConverterHook)
    : effect(effectValue)
    , edit(editValue)
    , level(levelValue)
    , description(std::move(descriptionText))
    , typeDescription(std::move(typeDescriptionText))
    , validator(std::move(validatorHook))
    , inputConverter(std::move(inputConverterHook))
    , displayConverter(std::move(displayConverterHook))
    , encryption(encryptionValue)
    , scopes(scopesValue)
    , defaultValue(MakeTuple(defaultElement))
{}

// Differs from the other constructor only in where encryption and scopes stand: here they come
// last, after the hooks.
SettingProperties::SettingProperties(const TupleElement& defaultElement, uint8_t effectValue,
                                     uint8_t editValue, uint8_t levelValue,
                                     std::string descriptionText, std::string typeDescriptionText,
                                     SettingValidator validatorHook,
                                     SettingInputConverter inputConverterHook,
                                     SettingDisplayConverter displayConverterHook,
                                     uint8_t encryptionValue, uint8_t scopesValue)
    : SettingProperties(defaultElement, effectValue, editValue, levelValue, encryptionValue,
                        scopesValue, std::move(descriptionText), std::move(typeDescriptionText),
                        std::move(validatorHook), std::move(inputConverterHook),
                        std::move(displayConverterHook))
{}

SettingDefinition::SettingDefinition(std::string sectionText, std::string nameText,
                                     SettingProperties settingProperties)
    : section(std::move(sectionText))
    , name(std::move(nameText))
    , properties(std::move(settingProperties))
{}

// Gives 0 when there is no default value, which matches no supported kind, so creating a setting
// from such a definition throws.
uint8_t SettingDefinition::GetValueType() const
{
    if (properties.defaultValue.Count() == 0)
    {
        return 0;
    }
    return static_cast<uint8_t>(properties.defaultValue.Get(0).GetType());
}

// Takes the default as it stands, without converter or validator. REQUIRES: the definition has a
// default value.
Setting SettingDefinition::GetDefaultSetting() const
{
    return Setting::Deserialize(section, name, properties.defaultValue.Get(0));
}

bool SettingDefinition::IsValid(const Setting& setting) const
{
    if (setting.section != section || setting.name != name)
    {
        return false;
    }
    // Checked before the validator runs, so that a validator only ever sees an element of the
    // definition's own kind. Without a validator, name and kind alone decide.
    if (setting.GetValueType() != GetValueType())
    {
        return false;
    }
    return !properties.validator || properties.validator(setting.GetValue());
}

std::string SettingDefinition::ConvertInput(const std::string& text,
                                            const std::string& context) const
{
    if (properties.inputConverter)
    {
        return properties.inputConverter(text, context);
    }
    return text;
}

// Goes through text so that the definition's kind, not the argument's type, decides the result: 5
// becomes the text "5" for a String definition, and -1 is refused by a numeric one.
Setting SettingDefinition::CreateSetting(int value) const
{
    return CreateFromText(std::to_string(value));
}

Setting SettingDefinition::CreateSetting(unsigned int value) const
{
    return CreateFromText(std::to_string(value));
}

// A number too large for a Uint32 definition is refused, not truncated.
Setting SettingDefinition::CreateSetting(unsigned long long value) const
{
    return CreateFromText(std::to_string(value));
}

Setting SettingDefinition::CreateSetting(const std::string& value) const
{
    return CreateFromText(value);
}

// Handles String, Uint32 and Uint64 definitions; a MultiString definition ends in the default
// branch and throws, since a list cannot be made from one text.
Setting SettingDefinition::CreateFromText(const std::string& text) const
{
    const auto fullName = JoinSettingName(section, name);
    const auto kind = static_cast<TupleElementType>(GetValueType());
    std::optional<Setting> setting;
    switch (kind)
    {
    case TupleElementType::Text:
        setting.emplace(fullName, text);
        break;
    case TupleElementType::UInt32:
    case TupleElementType::UInt64:
    {
        // Tested before parsing so that "-5" gets the negative-value exception; ParseUnsigned
        // would reject it too, but as non-numeric. An empty text falls through to the non-numeric
        // case.
        if (!text.empty() && text.front() == '-')
        {
            THROW_EXCEPTION(SettingNegativeValueException(section, name));
        }
        const uint64_t limit = kind == TupleElementType::UInt32
                                   ? std::numeric_limits<uint32_t>::max()
                                   : std::numeric_limits<uint64_t>::max();
        const auto number = ParseUnsigned(text, limit);
        if (!number)
        {
            THROW_EXCEPTION(SettingNonNumericValueException(section, name, text));
        }
        if (kind == TupleElementType::UInt32)
        {
            setting.emplace(fullName, static_cast<uint32_t>(*number));
        }
        else
        {
            setting.emplace(fullName, static_cast<uint64_t>(*number));
        }
        break;
    }
    default:
        THROW_EXCEPTION(InvalidArgumentException("Unsupported setting type: " +
                                                 ValueTypeToString(GetValueType())),
                        fullName);
    }
    // Also compares section and name after the join and split, so a definition's name must not
    // contain a ".": section "A" with name "b.c" would come back as "A.b" and "c" and fail here.
    if (!IsValid(*setting))
    {
        THROW_EXCEPTION(SettingValidationFailedException(
            section, name, "Invalid value! Setting validation failed.",
            "Setting.Validation.Generic"));
    }
    // The explicit move is needed because the value lives inside the optional; returning *setting
    // alone would copy it.
    return std::move(*setting);
}

Setting SettingDefinition::CreateSetting(const MultiString& value) const
{
    const auto kind = GetValueType();
    if (kind != static_cast<uint8_t>(TupleElementType::Tuple))
    {
        THROW_EXCEPTION(InvalidArgumentException(),
                        "Unsupported setting type: ", ValueTypeToString(kind));
    }
    Setting setting(JoinSettingName(section, name), value);
    if (!IsValid(setting))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid value! Setting validation failed."));
    }
    return setting;
}

// Takes only the value from `other`; section and name come from this definition. The kind may
// change on the way: the text "5" becomes the number 5 for a Uint32 definition. A list is accepted
// by a MultiString definition only.
Setting SettingDefinition::CreateSetting(const Setting& other) const
{
    const auto element = other.GetValue();
    std::optional<Setting> setting;
    switch (element.GetType())
    {
    case TupleElementType::Text:
        setting.emplace(CreateSetting(element.TextAsString()));
        break;
    case TupleElementType::UInt32:
        // The cast picks one overload; a uint64_t argument would be ambiguous on platforms where
        // that type is unsigned long.
        setting.emplace(CreateSetting(static_cast<unsigned int>(element.ScalarAsUint64())));
        break;
    case TupleElementType::UInt64:
        setting.emplace(CreateSetting(static_cast<unsigned long long>(element.ScalarAsUint64())));
        break;
    case TupleElementType::Tuple:
        setting.emplace(CreateSetting(MultiStringFromTuple(element)));
        break;
    default:
        THROW_EXCEPTION(AssertionFailedException(),
                        "Unsupported setting value type:", static_cast<int>(element.GetType()));
    }
    if (!IsValid(*setting))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid value! Setting validation failed."));
    }
    return std::move(*setting);
}

SettingDefinition MakeSettingEntry(const std::pair<std::string, std::string>& sectionAndName,
                                   const SettingProperties& properties)
{
    return SettingDefinition(sectionAndName.first, sectionAndName.second, properties);
}

// An unknown number gives an empty text instead of an exception, so callers can print any stored
// byte.
std::string EffectToString(uint8_t effect)
{
    switch (effect)
    {
    case SettingDefinition::Immediate:
        return "Immediate";
    case SettingDefinition::AfterRestart:
        return "AfterRestart";
    default:
        return {};
    }
}

std::string EditToString(uint8_t edit)
{
    switch (edit)
    {
    case SettingDefinition::No:
        return "No";
    case SettingDefinition::Yes:
        return "Yes";
    case SettingDefinition::Admin:
        return "Admin";
    default:
        return {};
    }
}

} // namespace Config
