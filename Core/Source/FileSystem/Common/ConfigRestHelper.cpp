/*
 * Translates between the HTTP parameters of a configuration request and typed settings, and writes
 * settings, definitions and results as JSON. On the way in, a map that ignores ASCII case is built
 * from the definition list and each key is looked up in it; validation stops at the first bad key,
 * while parsing collects an error per key and goes on. On the way out, each writer builds a whole
 * Poco document and then prints it to the caller's stream. No state is kept between calls beyond
 * one constant key name.
 */
#include "FileSystem/Common/ConfigRestHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/FsUtils.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "FileSystem/Common/FilespaceSettings.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <ostream>

namespace {

// Passwords and access tokens travel among the query parameters but never name a setting.
bool IsIgnoredParameter(const std::string& name)
{
    return name == "password" || name == "workspaceAccessToken";
}

// Only ASCII letters fold: the bytes of a multi-byte UTF-8 character are compared as they are, as
// signed chars, so "\xC3\x84" and "\xC3\xA4" stay two keys.
signed char FoldByte(char byte)
{
    // As signed chars the bytes from 0x80 up are negative and so fall outside the letter range.
    // 'Q' is 81 and becomes 81 - 65 + 97 = 113, which is 'q'.
    const auto value = static_cast<signed char>(byte);
    return value >= 'A' && value <= 'Z' ? static_cast<signed char>(value - 'A' + 'a') : value;
}

Config::ConfigApplyStatus FailedStatus(const std::string& message, const std::string& code)
{
    Config::ConfigApplyStatus status;
    // Must differ from 0: WriteValidationErrors skips entries whose state is 0, and the error
    // would vanish from the answer.
    status.state = 1;
    status.message = message;
    status.identifier = code;
    status.restartNeeded = false;
    return status;
}

constexpr unsigned int DocumentIndent = 4;

std::string FullName(const Config::SettingDefinition& definition)
{
    return Config::JoinSettingName(definition.section, definition.name);
}

bool IsAsciiLetter(char c)
{
    // Spelled out as ranges because std::isalpha depends on the locale and is undefined for
    // negative chars other than EOF.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool SettingNameCILess::operator()(const std::string& left, const std::string& right) const
{
    // Both sides are folded the same way, which keeps this a strict weak ordering as std::map
    // needs. "FileSystem.RootPoint" and "filesystem.rootpoint" are neither less than the other and
    // so count as one key; a name that is a prefix of another sorts before it.
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](char a, char b) { return FoldByte(a) < FoldByte(b); });
}

SettingDefinitionCIMap
ConfigRestHelper::MakeDefinitionCIMap(const Config::SettingDefinitionList& list)
{
    SettingDefinitionCIMap map;
    for (const auto& definition : list)
    {
        // emplace does not overwrite: of two definitions whose names differ only in ASCII case,
        // the first in the list wins.
        map.emplace(Config::JoinSettingName(definition.section, definition.name), definition);
    }
    return map;
}

Config::SettingDefinition ConfigRestHelper::FindDefinitionCI(const SettingDefinitionCIMap& map,
                                                             const std::string& key)
{
    const auto found = map.find(key);
    if (found == map.end())
    {
        // The message repeats the key as it was sent, not in the spelling of a definition, so the
        // sender can recognise it.
        THROW_EXCEPTION(InvalidKeyException("Invalid key " + key));
    }
    return found->second;
}

void ConfigRestHelper::ValidateKeys(const HttpParameters& parameters,
                                    const Config::SettingDefinitionList& list,
                                    Config::ConfigOrigin origin)
{
    if (parameters.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Missing keys."));
    }
    const auto map = MakeDefinitionCIMap(list);
    for (const auto& [key, value] : parameters)
    {
        if (IsIgnoredParameter(key))
        {
            continue;
        }
        const auto definition = FindDefinitionCI(map, key);
        const auto edit = definition.properties.edit;
        // Hub-only settings are refused just for requests of client origin. The refusal has the
        // same type and text as the one for an unknown key, so the answer does not reveal that
        // such a setting exists.
        if (edit == Config::SettingDefinition::No ||
            (edit == Config::SettingDefinition::HubOnly && origin == Config::ConfigOrigin::Client))
        {
            THROW_EXCEPTION(InvalidKeyException("Invalid key " + key));
        }
    }
}

std::vector<std::string>
ConfigRestHelper::GetCanonicalKeys(const HttpParameters& parameters,
                                   const Config::SettingDefinitionList& list)
{
    // Gives one name per parameter that is not ignored, in the order of the parameters and in the
    // definition's spelling: "filesystem.maxfssize" comes back as the definition writes it. An
    // unknown key throws, and editability is not checked here; that is the task of ValidateKeys.
    const auto map = MakeDefinitionCIMap(list);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parameters)
    {
        if (IsIgnoredParameter(key))
        {
            continue;
        }
        const auto definition = FindDefinitionCI(map, key);
        keys.push_back(Config::JoinSettingName(definition.section, definition.name));
    }
    return keys;
}

void ConfigRestHelper::ParseSettings(const HttpParameters& parameters,
                                     const Config::SettingDefinitionList& list,
                                     Config::SettingList& settings,
                                     Config::SettingList& counterparts,
                                     ConfigParseErrorList& errors)
{
    // Results are appended to the three output lists, which are not cleared first. Editability is
    // not tested here either.
    const auto map = MakeDefinitionCIMap(list);
    for (const auto& [key, value] : parameters)
    {
        if (IsIgnoredParameter(key))
        {
            continue;
        }
        // The try block encloses a single parameter, so one refused value does not keep the others
        // from being parsed and reported.
        try
        {
            AddParsedSetting(map, key, value, settings);
            // The companion is found by the name the definition writes: looked up by the key as
            // sent, "filesystem.maxfssize" would change the limit but not its copy, and the two
            // would drift apart.
            if (const auto counterpart = GetLimitSettingCounterpart(settings.back().GetFullName()))
            {
                // The companion takes the same text and is looked up in the same map, so the list
                // passed in must define it as well; otherwise the lookup throws. The main setting
                // is already in its list by then, so a key can appear both there and among the
                // errors.
                AddParsedSetting(map, *counterpart, value, counterparts);
            }
        }
        catch (const std::exception& error)
        {
            // An unknown key or an unsupported type carries no code of its own.
            const auto* refusal = dynamic_cast<const SettingValidationFailedException*>(&error);
            // Recorded under the key the sender used, even when it was the companion that failed.
            // A validation failure brings its own identifier; anything else gets the generic one.
            errors.emplace_back(key,
                                FailedStatus(CurrentExceptionToString("", ExceptionDetails::Brief),
                                             refusal ? refusal->GetValidationId()
                                                     : std::string("Setting.Validation.Generic")));
        }
    }
}

void ConfigRestHelper::AddParsedSetting(const SettingDefinitionCIMap& map, const std::string& key,
                                        const std::string& value, Config::SettingList& output)
{
    // A failed lookup or conversion throws before push_back completes, so the output list is left
    // as it was.
    const auto definition = FindDefinitionCI(map, key);
    output.push_back(definition.CreateSetting(NormalizeValue(key, value)));
}

std::string ConfigRestHelper::NormalizeValue(const std::string& key, const std::string& value)
{
    static const auto rootPointKey = Config::JoinSettingName("FileSystem", "RootPoint");
    if (key == rootPointKey)
    {
        return FsUtils::NormalizePath(value).string();
    }
    return value;
}

void ConfigRestHelper::WriteDefinitionList(const Config::SettingDefinitionList& list,
                                           bool includeHubOnly, std::ostream* out)
{
    Poco::JSON::Array document;
    for (const auto& definition : list)
    {
        const auto edit = definition.properties.edit;
        // The same rule as in ValidateKeys: with includeHubOnly false, the list names just the
        // settings a client may change. Keep the two conditions in step.
        if (edit == Config::SettingDefinition::No ||
            (edit == Config::SettingDefinition::HubOnly && !includeHubOnly))
        {
            continue;
        }
        Poco::JSON::Object entry;
        entry.set("description", definition.properties.description);
        entry.set("edit", Config::EditToString(edit));
        entry.set("effect", Config::EffectToString(definition.properties.effect));
        entry.set("key", FullName(definition));
        entry.set("typeDescription", definition.properties.typeDescription);
        document.add(entry);
    }
    // Printing comes last, so an exception while the entries are built leaves the stream
    // untouched. An empty list yields an empty array.
    document.stringify(*out, DocumentIndent);
}

void ConfigRestHelper::WriteSettings(const Config::SettingList& settings, std::ostream* out)
{
    Poco::JSON::Array document;
    for (const auto& setting : settings)
    {
        Poco::JSON::Object entry;
        entry.set("key", setting.GetFullName());
        entry.set("value", setting.ValueToString());
        document.add(entry);
    }
    document.stringify(*out, DocumentIndent);
}

void ConfigRestHelper::WriteEffectiveConfig(const Config::EffectiveConfigMap& effective,
                                            const Config::SettingDefinitionList& list,
                                            std::ostream* out)
{
    Poco::JSON::Array document;
    // Driven by the definitions, not by the effective values: a value without a definition in the
    // list is left out, and a definition without a value still gets an entry. Hub-only settings
    // are included.
    for (const auto& definition : list)
    {
        if (definition.properties.edit == Config::SettingDefinition::No)
        {
            continue;
        }
        const std::string key = FullName(definition);
        const std::string defaultText = definition.GetDefaultSetting().ValueToString();
        const auto found = effective.find(key);
        // Points into the caller's map, which is not modified here, so it stays valid for the
        // whole iteration.
        const Config::EffectiveConfig* held = found == effective.end() ? nullptr : &found->second;
        Poco::JSON::Object entry;
        entry.set("default", defaultText);
        // An empty Var is printed as JSON null, which tells "no value held" apart from a value
        // that is an empty string.
        entry.set("effective", held && held->setting
                                   ? Poco::Dynamic::Var(held->setting->ValueToString())
                                   : Poco::Dynamic::Var());
        // Falls back to the definition's default when no text is held, so this field is never
        // null, unlike "effective".
        entry.set("evalDefault", held && held->text ? *held->text : defaultText);
        entry.set("key", key);
        document.add(entry);
    }
    document.stringify(*out, DocumentIndent);
}

void ConfigRestHelper::WriteApplyStatus(const Config::ConfigApplyStatusList& statuses,
                                        std::ostream* out)
{
    Poco::JSON::Array entries;
    // Every status is written, successes too, and the array is wrapped in an object under
    // "applyStatus"; WriteValidationErrors differs on both points.
    for (const auto& [key, status] : statuses)
    {
        Poco::JSON::Object entry;
        entry.set("applyError", status.message);
        entry.set("errorCode", ToErrorCodeText(status.identifier));
        entry.set("key", key);
        entry.set("restartNeeded", status.restartNeeded);
        entries.add(entry);
    }
    Poco::JSON::Object document;
    document.set("applyStatus", entries);
    document.stringify(*out, DocumentIndent);
}

void ConfigRestHelper::WriteValidationErrors(const Config::ConfigApplyStatusList& errors,
                                             std::ostream* out)
{
    Poco::JSON::Array document;
    for (const auto& [key, status] : errors)
    {
        // Entries in state 0 carry no error, so a list of successes produces an empty array.
        if (status.state == 0)
        {
            continue;
        }
        Poco::JSON::Object entry;
        entry.set("errorCode", ToErrorCodeText(status.identifier));
        entry.set("errorMessage", status.message);
        entry.set("key", key);
        document.add(entry);
    }
    document.stringify(*out, DocumentIndent);
}

std::string ConfigRestHelper::ToErrorCodeText(const std::string& code)
{
    std::string text = code;
    // Lowers the first letter of each dot-separated segment and leaves the rest:
    // "Setting.Validation.Generic" becomes "setting.validation.generic", and "A.XMLError" becomes
    // "a.xMLError". The flag is cleared by a letter only, so characters before it are skipped and
    // "1Abc" becomes "1abc".
    bool segmentStart = true;
    for (char& c : text)
    {
        if (c == '.')
        {
            segmentStart = true;
        }
        else if (segmentStart && IsAsciiLetter(c))
        {
            c = FoldByte(c);
            segmentStart = false;
        }
    }
    return text;
}
