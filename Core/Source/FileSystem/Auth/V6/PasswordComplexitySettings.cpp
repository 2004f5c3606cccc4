/*
 * Defines the password rule settings with their defaults, validators and texts. MakeList creates
 * each entry through MakeDefinition, and GetPasswordComplexitySettings keeps the finished list and
 * returns a reference to it. PasswordComplexity reads its defaults from this list and matches the
 * names literally, so a renamed setting must be renamed in its ApplySetting too.
 */
#include "FileSystem/Auth/V6/PasswordComplexitySettings.h"

#include "Common/Tuple/Tuple.h"
#include "ConfigManager/SettingValidators.h"

#include <cstdint>
#include <string>

namespace PasswordComplexitySettingsLocal {

using Config::SettingDefinition;

const char* const FlagHint = "0 = disabled, 1 = enabled.";

bool IsMinimumLength(const TupleElement& value)
{
    // Keep these limits in step with the hint "Integer between 1 and 64." in MakeList.
    return Config::IsUint32Between(value, 1, 64);
}

bool IsFlag(const TupleElement& value)
{
    return Config::IsUint32Flag(value);
}

SettingDefinition MakeDefinition(const std::string& name, std::uint32_t defaultValue,
                                 bool (*validator)(const TupleElement&),
                                 const std::string& description, const std::string& hint)
{
    // The parameter type makes literals such as 8 unsigned 32-bit before they are packed, matching
    // the validators, which check for that type.
    const Tuple defaultTuple = MakeTuple(defaultValue);
    return Config::MakeSettingEntry(
        {"PasswordComplexity", name},
        Config::SettingProperties(defaultTuple.Get(0), SettingDefinition::Immediate,
                                  SettingDefinition::Admin, SettingDefinition::Basic,
                                  SettingDefinition::ClientSide, SettingDefinition::Global,
                                  description, hint, validator, nullptr, nullptr));
}

Config::SettingDefinitionList MakeList()
{
    // Each description repeats its default in words, so change both together: the 8 of
    // MinimumLength also stands in "Defaults to 8."
    return {
        MakeDefinition("MinimumLength", 8, &IsMinimumLength,
                       "Minimum password length required. Defaults to 8.",
                       "Integer between 1 and 64."),
        MakeDefinition("DifferentCaseRequired", 1, &IsFlag,
                       "At least one uppercase and one lowercase characters required. Defaults to "
                       "1 (enforced).",
                       FlagHint),
        MakeDefinition("DigitRequired", 1, &IsFlag,
                       "At least one digit required. Defaults to 1 (enforced).", FlagHint),
        MakeDefinition("SpecialCharacterRequired", 0, &IsFlag,
                       "At least one special character required (e.g. !,$,#,%, etc.). Defaults to "
                       "0 (not enforced).",
                       FlagHint),
        MakeDefinition("NotContainUsername", 1, &IsFlag,
                       "The password is not allowed to contain the username. Defaults to 1 "
                       "(enforced).",
                       FlagHint),
    };
}

} // namespace PasswordComplexitySettingsLocal

namespace Config {

const SettingDefinitionList& GetPasswordComplexitySettings()
{
    // Being local to the function, the list is built on demand, so initializers of globals in
    // other source files can use it too.
    static const SettingDefinitionList list = PasswordComplexitySettingsLocal::MakeList();
    return list;
}

} // namespace Config
