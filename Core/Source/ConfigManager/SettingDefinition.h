#pragma once

#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/Setting.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Config {

// Accepts or refuses a candidate value (element 0 of a setting's value). Never throws for bad
// input.
using SettingValidator = std::function<bool(const TupleElement&)>;
// Turns a text typed by a user or read from an old store into the text that is stored;
// `context` names the operation.
using SettingInputConverter =
    std::function<std::string(const std::string& text, const std::string& context)>;
// Turns a stored text into the form shown to users.
using SettingDisplayConverter = std::function<std::string(const std::string&)>;

// Everything about a setting but its identity. The kind of the setting's value is the type of
// the default value's element.
class SettingProperties
{
public:
    // Immediate, edit No, level 0, no hooks, encryption ClientSide, both scopes and an empty
    // default (a tuple without element).
    SettingProperties() = default;

    // Copies everything; the default element is encoded into a new one-element tuple.
    SettingProperties(const TupleElement& defaultValue, uint8_t effect, uint8_t edit, uint8_t level,
                      uint8_t encryption, uint8_t scopes, std::string description,
                      std::string typeDescription, SettingValidator validator,
                      SettingInputConverter inputConverter,
                      SettingDisplayConverter displayConverter);

    // The same record with encryption and scopes given last.
    SettingProperties(const TupleElement& defaultValue, uint8_t effect, uint8_t edit, uint8_t level,
                      std::string description, std::string typeDescription,
                      SettingValidator validator, SettingInputConverter inputConverter,
                      SettingDisplayConverter displayConverter, uint8_t encryption, uint8_t scopes);

    uint8_t effect = 0;
    uint8_t edit = 0;
    uint8_t level = 0;
    std::string description;
    std::string typeDescription;
    SettingValidator validator;
    SettingInputConverter inputConverter;
    SettingDisplayConverter displayConverter;
    uint8_t encryption = 1;
    uint8_t scopes = 3;
    Tuple defaultValue;
};

// A setting's declaration: its identity (section and name) and its properties. The central
// operation is CreateSetting, which turns a typed value into a Setting of the definition's
// kind, converting text to numbers where the kind asks for it, and refuses a value that is
// negative, not a number, of an unsupported kind, or rejected by the definition's checks.
// Definitions are immutable once built and may be read from any thread.
class SettingDefinition
{
public:
    // When a changed value takes effect.
    enum Effect : uint8_t
    {
        Immediate = 0,
        AfterRestart = 1,
    };

    // Who may change the setting. No: nobody (left out of listings); HubOnly: only the hub.
    enum Edit : uint8_t
    {
        No = 0,
        Yes = 1,
        Admin = 2,
        HubOnly = 3,
    };

    // Classification carried with the definition.
    enum Level : uint8_t
    {
        Basic = 0,
        Advanced = 1,
        Internal = 2,
    };

    // How the stored value is protected; 3 is valid but has no name.
    enum Encryption : uint8_t
    {
        ClientSide = 1,
        ClientAndServerSide = 2,
        None = 4,
        ServerSide = 5,
    };

    // Bits of `scopes`: where the value may be stored.
    enum Scope : uint8_t
    {
        Local = 1,
        Global = 2,
    };

    SettingDefinition() = default;
    SettingDefinition(std::string section, std::string name, SettingProperties properties);

    // The type of the default value's element; 0 when the default holds no element.
    uint8_t GetValueType() const;

    // Setting::Deserialize of the section, the name and the default element. Does not run the
    // validator. Throws AssertionFailedException when the default is of no setting kind and
    // std::out_of_range when the definition has no default element.
    Setting GetDefaultSetting() const;

    // True when the setting has exactly this section and name (case-sensitive), a value of
    // this definition's kind, and the validator (if any) accepts the value.
    bool IsValid(const Setting& setting) const;

    // inputConverter(text, context) when the definition has one, else the text unchanged.
    // Throws what the converter throws.
    std::string ConvertInput(const std::string& text, const std::string& context) const;

    // Makes a setting of this definition from a typed value (integers as decimal text).
    // String kind: the text. Uint32 and Uint64: the text parsed as an optional "+" followed by
    // decimal digits only, within the kind's range.
    // Throws SettingNegativeValueException when a numeric kind gets a text beginning with "-",
    // SettingNonNumericValueException when the text is not such a number,
    // InvalidArgumentException "Unsupported setting type: <kind>" for any other kind, and
    // SettingValidationFailedException (id "Setting.Validation.Generic") when IsValid refuses.
    Setting CreateSetting(int value) const;
    Setting CreateSetting(unsigned int value) const;
    Setting CreateSetting(unsigned long long value) const;
    Setting CreateSetting(const std::string& value) const;

    // Makes a setting of a MultiString definition from a list.
    // Throws InvalidArgumentException "Invalid argument" for another kind, and
    // InvalidArgumentException "Invalid value! Setting validation failed." when IsValid refuses.
    Setting CreateSetting(const MultiString& value) const;

    // Re-creates another setting's value under this definition; only its value is used.
    // Throws as the typed forms do, AssertionFailedException for a value of no setting kind,
    // and InvalidArgumentException "Invalid value! Setting validation failed." when IsValid
    // refuses the result.
    Setting CreateSetting(const Setting& other) const;

    std::string section;
    std::string name;
    SettingProperties properties;

private:
    Setting CreateFromText(const std::string& text) const;
};

using SettingDefinitionList = std::vector<SettingDefinition>;

// A definition of the setting (section, name) with the given properties.
SettingDefinition MakeSettingEntry(const std::pair<std::string, std::string>& sectionAndName,
                                   const SettingProperties& properties);

// "Immediate" or "AfterRestart"; an empty text for any other value.
std::string EffectToString(uint8_t effect);

// "No", "Yes" or "Admin"; an empty text for any other value (HubOnly included).
std::string EditToString(uint8_t edit);

} // namespace Config
