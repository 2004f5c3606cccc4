#pragma once

#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"

#include <map>
#include <string>
#include <vector>

namespace Config {

// Where a client keeps the settings of its local scope, the values that belong to this client
// alone. Settings are named by full name (section, ".", name). Sources keep nothing in memory:
// every operation reads the store again. Used from the client configuration manager's actor
// only; operations may suspend it.
class LocalConfigProviderBase
{
public:
    virtual ~LocalConfigProviderBase() = default;

    // Adds every readable local setting to `out` (scope Local) under its full name; a name
    // already in `out` keeps its entry.
    virtual void GetLocalSettings(std::map<std::string, ExtendedSetting>& out) const = 0;

    // True, with `out` filled, when a readable value of (section, name) is stored.
    // REQUIRES: out is not null.
    virtual bool GetLocalSetting(SettingDefinition::Encryption encryption,
                                 const std::string& section, const std::string& name,
                                 Setting* out) const = 0;

    // Stores every setting of the list, replacing earlier values. Throws InvalidKeyException for
    // a name without definition and what the encoding throws; nothing is stored then.
    virtual void SetLocalSettings(const SettingList& settings) = 0;

    // Whether a value is stored for the definition's setting.
    virtual bool HasLocalSetting(const SettingDefinition& definition) const = 0;

    // Removes the settings of the full names; names without a value are ignored.
    virtual void DeleteLocalSettings(const std::vector<std::string>& fullNames) = 0;

    // Adds every readable local setting of the section to `out` under its full name; a name
    // already in `out` keeps its entry.
    virtual void GetSectionSettings(const std::string& section,
                                    std::map<std::string, Setting>& out) const = 0;
};

} // namespace Config
