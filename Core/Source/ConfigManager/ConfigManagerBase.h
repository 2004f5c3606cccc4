#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"

#include <cstdint>
#include <string>
#include <vector>

// What the configuration manager actor of a filespace serves: the setting definitions, the
// registration of the components that take settings, the local (this node's) and global
// (filespace-wide) setting values, and the listings of the local REST service. Callers reach it
// by method-call messages; every operation may suspend the manager on other actors.
class ConfigManagerBase
{
public:
    // Where GetSetting looks for a value.
    enum class GetSettingScope : uint8_t
    {
        // The local value, else the global value, else the default (always found).
        Effective = 0,
        // The definition's default.
        Default = 1,
        // The local value only.
        Local = 2,
        // The filespace-wide stored value only, never the default.
        Global = 3,
    };

    // Who asks for a change. Internal callers are the system's own components and are trusted.
    // The other two come from outside (the local REST service, the Python layer), which decides
    // whether the person behind the request is an administrator: outside callers never change a
    // setting whose edit right is No, and only an administrator changes an Admin setting.
    enum class CallerKind : uint8_t
    {
        Internal = 0,
        User = 1,
        Administrator = 2,
    };

    virtual ~ConfigManagerBase() = default;

    // Registers the definitions whose encryption kind this manager supports; the others are
    // left out, so that getting or setting them fails as for an unknown name.
    virtual void AddDefinitions(const Config::SettingDefinitionList& definitions) = 0;

    // Registers the definitions that depend on the filespace version. Throws what the settings
    // builder throws (a builder without version tables refuses).
    virtual void RegisterDefinitionsForVersion(const FilespaceVersion& version) = 0;

    // Copies of every registered definition, in the registry's order.
    virtual Config::SettingDefinitionList GetConfigList() const = 0;

    // A copy of one definition. Throws InvalidKeyException "Invalid key " + name when unknown.
    virtual Config::SettingDefinition GetDefinition(const std::string& section,
                                                    const std::string& name) const = 0;
    virtual Config::SettingDefinition GetDefinition(const std::string& fullName) const = 0;

    // Registers a configurable actor under the name of a section and returns that section's
    // current settings and those of "System". Throws InvalidArgumentException for an empty name
    // and InvalidStateException when the name is registered already.
    virtual Config::SettingList RegisterActor(const std::string& name) = 0;

    // Registers one configurable actor for several sections ("targets"), in list order, and
    // returns the concatenated settings; stops at the first target registered already (throwing
    // as RegisterActor), keeping the targets before it.
    virtual Config::SettingList
    RegisterActorForTargets(const std::string& actorName,
                            const std::vector<std::string>& targets) = 0;

    // Registers an observer of a section and returns the section's current settings.
    virtual Config::SettingList RegisterObserver(const std::string& observerName,
                                                 const std::string& section) = 0;

    // Validates the whole list, then stores the values in this node's local scope (or the
    // filespace-wide scope) and notifies the sections whose effective values changed. A list
    // that fails validation, or a caller without the right to change one of its settings,
    // throws before any store is touched.
    virtual void SetLocalConfig(const Config::SettingList& settings, CallerKind caller) = 0;
    virtual void SetGlobalConfig(const Config::SettingList& settings, CallerKind caller) = 0;

    // Deletes the values of the full names from the local (or filespace-wide) scope and notifies
    // the sections whose effective values changed. Checks as the set operations do.
    virtual void DeleteLocalConfig(const std::vector<std::string>& fullNames,
                                   CallerKind caller) = 0;
    virtual void DeleteGlobalConfig(const std::vector<std::string>& fullNames,
                                    CallerKind caller) = 0;

    // The effective configuration reported by every registered configurable actor, completed
    // with the settings of their sections; ascending full name.
    virtual Config::EffectiveConfigMap GetEffectiveConfig() const = 0;

    // The values stored in this node's local scope, ascending full name, without settings that
    // nobody may edit.
    virtual std::vector<Config::ExtendedSetting> GetLocalConfig() const = 0;

    // The values stored in the filespace-wide scope, ascending full name, without settings that
    // nobody may edit.
    virtual std::vector<Config::ExtendedSetting> GetGlobalConfig() const = 0;

    // The apply statuses reported by the registered configurable actors.
    virtual Config::ConfigApplyStatusList GetConfigStatus() const = 0;

    // The settings a component of section `target` uses: that section's and "System"'s, local
    // values before global values before defaults, ascending full name.
    virtual Config::SettingList GetSettings(const std::string& target) const = 0;

    // The effective setting of (section, name).
    // Throws InvalidKeyException when the manager has no value for it.
    virtual Config::Setting GetTargetSetting(const std::string& section,
                                             const std::string& name) const = 0;

    // Fills `out` and returns true when the setting is found in `scope`; returns false when
    // nothing is stored there. Throws InvalidKeyException for a name without definition.
    // REQUIRES: out is not null.
    virtual bool GetSetting(const std::string& section, const std::string& name,
                            GetSettingScope scope, Config::Setting* out) const = 0;
};
