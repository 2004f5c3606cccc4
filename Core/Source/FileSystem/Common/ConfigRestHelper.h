#pragma once

// What the configuration routes of the local REST API do with a request's query parameters
// before they touch the configuration manager: check its keys, spell them as the definitions do,
// and turn its (key, value) pairs into settings and per-key error entries; and the JSON documents
// those routes answer with. Keys are looked up without regard to the case of ASCII letters. No
// function keeps state: each call builds its own lookup map from the list it is given, so calls
// may run on any thread at once. Nothing is logged here.

#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"
#include "Rest/HttpHandler.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Config {

// Where a configuration change comes from. Every configuration REST handler passes Client;
// other values are origins beyond this client, which ValidateKeys lets change hub-only settings.
enum class ConfigOrigin : std::uint8_t
{
    Client = 0,
};

} // namespace Config

// Orders full setting names byte by byte with 'A' to 'Z' folded to lower case; every other
// byte compares as a signed 8-bit value (so bytes of 0x80 and above are never folded and sort
// before ASCII). Names that differ only in the case of ASCII letters are one key.
struct SettingNameCILess
{
    bool operator()(const std::string& left, const std::string& right) const;
};

// Full setting name (section, a point, name) to a copy of its definition.
using SettingDefinitionCIMap = std::map<std::string, Config::SettingDefinition, SettingNameCILess>;

// A failed parse of one request pair: the key as the request spelled it and its status (state 1,
// the refusal's message, its error code as identifier, no restart).
using ConfigParseErrorList = std::vector<std::pair<std::string, Config::ConfigApplyStatus>>;

class ConfigRestHelper
{
public:
    // The definitions keyed by full name; of definitions whose names differ only in case the
    // first in list order wins.
    static SettingDefinitionCIMap MakeDefinitionCIMap(const Config::SettingDefinitionList& list);

    // A copy of the definition whose full name equals `key` but for ASCII case. Throws
    // InvalidKeyException "Invalid key " + key (as sent) when there is none.
    static Config::SettingDefinition FindDefinitionCI(const SettingDefinitionCIMap& map,
                                                      const std::string& key);

    // Refuses, by the first bad key in request order: an empty request (InvalidArgumentException
    // "Missing keys."), a key without a definition, a key whose definition nobody may edit, and
    // a hub-only key from origin Client (InvalidKeyException "Invalid key " + key). The
    // parameters "password" and "workspaceAccessToken" (exact case) are not keys and are
    // skipped; a request of only those passes.
    static void ValidateKeys(const HttpParameters& parameters,
                             const Config::SettingDefinitionList& list,
                             Config::ConfigOrigin origin);

    // The full names, as the definitions write them, of the request's keys in request order, the
    // skipped parameters left out. Throws InvalidKeyException for a key without a definition.
    static std::vector<std::string> GetCanonicalKeys(const HttpParameters& parameters,
                                                     const Config::SettingDefinitionList& list);

    // Appends a setting for each pair to `settings` and, for a key that names one of the
    // "FileSystem" limits (in any letter case), the same value as its "FilespaceConfig"
    // counterpart to `counterparts`. A pair that
    // is refused (unknown key, a value CreateSetting refuses) adds one entry to `errors` and
    // parsing goes on; what the pair already appended stays. Throws nothing of its own.
    static void ParseSettings(const HttpParameters& parameters,
                              const Config::SettingDefinitionList& list,
                              Config::SettingList& settings, Config::SettingList& counterparts,
                              ConfigParseErrorList& errors);

    // The key's definition's CreateSetting of NormalizeValue(key, value), appended to `output`.
    // The definition's input conversion is not applied: a REST value must already be in stored
    // form. Throws what FindDefinitionCI and CreateSetting throw.
    static void AddParsedSetting(const SettingDefinitionCIMap& map, const std::string& key,
                                 const std::string& value, Config::SettingList& output);

    // FsUtils::NormalizePath of the value when the key is exactly "FileSystem.RootPoint", case
    // included; else the value unchanged.
    static std::string NormalizeValue(const std::string& key, const std::string& value);

    // The documents below are JSON written at an indent of 4, object members in ascending byte
    // order of their keys. REQUIRES: `out` is not null.

    // An array of {"description", "edit", "effect", "key", "typeDescription"} for every
    // definition in list order that someone may edit: kind No is always left out, kind HubOnly
    // unless `includeHubOnly`.
    static void WriteDefinitionList(const Config::SettingDefinitionList& list, bool includeHubOnly,
                                    std::ostream* out);

    // An array of {"key", "value"} in list order.
    static void WriteSettings(const Config::SettingList& settings, std::ostream* out);

    // An array of {"default", "effective", "evalDefault", "key"} for every definition in list
    // order whose edit kind is not No. The definition's full name is looked up exactly in
    // `effective`: "effective" is null unless the entry holds a setting, "evalDefault" is the
    // entry's text, else the same as "default". Throws what GetDefaultSetting throws for a
    // definition without a default.
    static void WriteEffectiveConfig(const Config::EffectiveConfigMap& effective,
                                     const Config::SettingDefinitionList& list, std::ostream* out);

    // {"applyStatus": [{"applyError", "errorCode", "key", "restartNeeded"}, ...]}, every entry in
    // list order, failed or not.
    static void WriteApplyStatus(const Config::ConfigApplyStatusList& statuses, std::ostream* out);

    // An array of {"errorCode", "errorMessage", "key"} for each failed entry (state not 0) in list
    // order; "[]" when none failed.
    static void WriteValidationErrors(const Config::ConfigApplyStatusList& errors,
                                      std::ostream* out);

    // The code with the first ASCII letter of each point-separated segment lowered:
    // "Setting.Validation.NonNumericValue" gives "setting.validation.nonNumericValue"; digits
    // before that letter stay.
    static std::string ToErrorCodeText(const std::string& code);
};
