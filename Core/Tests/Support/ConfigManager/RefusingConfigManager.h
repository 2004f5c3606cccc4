/*
 * Funnels the configuration manager's operations into one private helper that throws, so a derived
 * fake overrides just the calls its test expects and an unexpected call fails instead of returning
 * a made-up value.
 */
#pragma once

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"

// Test support: a configuration manager actor whose every operation throws
// NotImplementedException, the base of fakes that serve only the operations their test needs.
class RefusingConfigManager : public CallableActor<ConfigManagerBase>
{
public:
    void AddDefinitions(const Config::SettingDefinitionList&) override { Refuse(); }
    void RegisterDefinitionsForVersion(const FilespaceVersion&) override { Refuse(); }
    Config::SettingDefinitionList GetConfigList() const override { Refuse(); }
    // Both overloads refuse separately: a fake that overrides one still throws from the other.
    Config::SettingDefinition GetDefinition(const std::string&, const std::string&) const override
    {
        Refuse();
    }
    Config::SettingDefinition GetDefinition(const std::string&) const override { Refuse(); }
    Config::SettingList RegisterActor(const std::string&) override { Refuse(); }
    Config::SettingList RegisterActorForTargets(const std::string&,
                                                const std::vector<std::string>&) override
    {
        Refuse();
    }
    Config::SettingList RegisterObserver(const std::string&, const std::string&) override
    {
        Refuse();
    }
    void SetLocalConfig(const Config::SettingList&, CallerKind) override { Refuse(); }
    void SetGlobalConfig(const Config::SettingList&, CallerKind) override { Refuse(); }
    void DeleteLocalConfig(const std::vector<std::string>&, CallerKind) override { Refuse(); }
    void DeleteGlobalConfig(const std::vector<std::string>&, CallerKind) override { Refuse(); }
    Config::EffectiveConfigMap GetEffectiveConfig() const override { Refuse(); }
    std::vector<Config::ExtendedSetting> GetLocalConfig() const override { Refuse(); }
    std::vector<Config::ExtendedSetting> GetGlobalConfig() const override { Refuse(); }
    Config::ConfigApplyStatusList GetConfigStatus() const override { Refuse(); }
    Config::SettingList GetSettings(const std::string&) const override { Refuse(); }
    // Does not go through GetSetting, so a fake that serves single settings must override both, as
    // StoredSettingsManager does.
    Config::Setting GetTargetSetting(const std::string&, const std::string&) const override
    {
        Refuse();
    }
    // Throws before touching the output setting; a false return is left to fakes, where it means
    // the setting was not found.
    bool GetSetting(const std::string&, const std::string&, GetSettingScope,
                    Config::Setting*) const override
    {
        Refuse();
    }

private:
    // [[noreturn]] lets the overrides that return a value end without a return statement; this
    // must therefore never return normally. Static, so const and non-const overrides can both call
    // it.
    [[noreturn]] static void Refuse() { THROW_EXCEPTION(NotImplementedException()); }
};
