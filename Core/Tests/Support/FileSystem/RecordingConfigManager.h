#pragma once

// A recording stand-in for the configuration manager of a filespace. It keeps the current
// settings of each section as the test sets them, answers the registrations with them, delivers
// the settings a caller changes to the actors registered for their section (through
// Config::Configurable::Reconfigure, awaited), and gathers the effective configuration and apply
// statuses from the registered actors. Every operation writes "ConfigManager.<operation>(...)" to
// the shared log with the priority it serves the call at.

#include "Actors/CallableActor.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Support/FileSystem/CallLog.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class RecordingConfigManager : public CallableActor<ConfigManagerBase>
{
public:
    explicit RecordingConfigManager(std::shared_ptr<CallLog> log);

    void AddDefinitions(const Config::SettingDefinitionList& definitions) override;
    void RegisterDefinitionsForVersion(const FilespaceVersion& version) override;
    Config::SettingDefinitionList GetConfigList() const override;
    // Throws InvalidKeyException "Invalid key " + name when no added definition has the name.
    Config::SettingDefinition GetDefinition(const std::string& section,
                                            const std::string& name) const override;
    Config::SettingDefinition GetDefinition(const std::string& fullName) const override;
    // The section of the actor's name and "System".
    Config::SettingList RegisterActor(const std::string& name) override;
    // The settings of each target in order. Throws InvalidStateException when the actor is
    // registered already for a target (the targets before it stay registered).
    Config::SettingList RegisterActorForTargets(const std::string& actorName,
                                                const std::vector<std::string>& targets) override;
    Config::SettingList RegisterObserver(const std::string& observerName,
                                         const std::string& section) override;
    // Store the settings (replacing those of the same full name) and deliver each section's
    // changed settings to the actors registered for it.
    void SetLocalConfig(const Config::SettingList& settings, CallerKind caller) override;
    void SetGlobalConfig(const Config::SettingList& settings, CallerKind caller) override;
    void DeleteLocalConfig(const std::vector<std::string>& fullNames, CallerKind caller) override;
    void DeleteGlobalConfig(const std::vector<std::string>& fullNames, CallerKind caller) override;
    // Merged from the registered actors, each asked once, in name order.
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    std::vector<Config::ExtendedSetting> GetLocalConfig() const override;
    std::vector<Config::ExtendedSetting> GetGlobalConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;
    Config::SettingList GetSettings(const std::string& target) const override;
    // Throws InvalidKeyException when the section holds no setting of the name.
    Config::Setting GetTargetSetting(const std::string& section,
                                     const std::string& name) const override;
    bool GetSetting(const std::string& section, const std::string& name, GetSettingScope scope,
                    Config::Setting* out) const override;

    // The settings of each section; the test fills it before the actors start.
    std::map<std::string, Config::SettingList> sections;
    // The actors registered for each section, by name, in registration order.
    std::map<std::string, std::vector<std::string>> registered;
    Config::SettingDefinitionList definitions;
    // What SetLocalConfig and SetGlobalConfig stored, for GetLocalConfig and GetGlobalConfig.
    std::vector<Config::ExtendedSetting> localValues;
    std::vector<Config::ExtendedSetting> globalValues;

private:
    void Record(const std::string& call) const;
    // Stores the settings into their sections, keeps them in `values` with the scope and
    // delivers each section's settings to the actors registered for it.
    void Store(const Config::SettingList& settings, std::vector<Config::ExtendedSetting>& values,
               Config::ExtendedSetting::Scope scope);
    void Delete(const std::vector<std::string>& fullNames,
                std::vector<Config::ExtendedSetting>& values);
    // The actors registered for any section, each once.
    std::vector<std::string> RegisteredActors() const;

    std::shared_ptr<CallLog> log;
};
