#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"

#include <map>
#include <string>
#include <string_view>

namespace Config {

// The registry of every setting definition that one node knows for the filespace it serves.
// Definitions are looked up by full name without regard to letter case; a stored definition
// keeps the letter case it was declared with. At most one definition exists per lower-cased
// full name. Derived builders register the definition tables that fit a filespace version.
//
// Not thread-safe: its owner, the configuration manager, calls it from one thread at a time.
class ConfigSettingsBuilder
{
public:
    // Keys are lower-cased full names, ordered byte-wise.
    using DefinitionMap = std::map<std::string, SettingDefinition>;

    ConfigSettingsBuilder() = default;
    virtual ~ConfigSettingsBuilder() = default;

    // Registers the definition tables of a filespace version. The base class knows no tables:
    // throws NotImplementedException.
    virtual void RegisterDefinitionsForVersion(const FilespaceVersion& version);

    // Adds the definitions in list order; a definition whose lower-cased full name is already
    // known replaces the stored one (the last of a name wins).
    void AddDefinitions(const SettingDefinitionList& definitions);

    // The definition of a full name, compared without regard to letter case.
    // Throws InvalidKeyException "Invalid key " + fullName (as passed) when there is none.
    const SettingDefinition& GetDefinition(std::string_view fullName) const;

    // GetDefinition of section + "." + name.
    const SettingDefinition& FindDefinition(std::string_view section, std::string_view name) const;

    // Whether a definition of the full name exists, compared without regard to letter case.
    bool HasDefinition(std::string_view fullName) const;
    bool HasDefinition(std::string_view section, std::string_view name) const;

    // All definitions, ordered by lower-cased full name.
    const DefinitionMap& GetDefinitions() const { return m_definitions; }

    // The default settings of every definition whose section equals `section` exactly
    // (case-sensitive), in key order; an empty section selects every definition. Throws as
    // SettingDefinition::GetDefaultSetting does.
    SettingList GetDefaultSettings(const std::string& section) const;

private:
    DefinitionMap m_definitions;
};

} // namespace Config
