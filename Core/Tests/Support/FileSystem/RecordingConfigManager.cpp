#include "Support/FileSystem/RecordingConfigManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>
#include <set>
#include <utility>

namespace RecordingConfigManagerLocal {

std::string Join(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const std::string& text : texts)
    {
        joined += (joined.empty() ? "" : ",") + text;
    }
    return joined;
}

void Replace(Config::SettingList& list, const Config::Setting& setting)
{
    const auto same = std::find_if(list.begin(), list.end(), [&](const Config::Setting& held) {
        return held.GetFullName() == setting.GetFullName();
    });
    if (same == list.end())
    {
        list.push_back(setting);
    }
    else
    {
        *same = setting;
    }
}

} // namespace RecordingConfigManagerLocal

RecordingConfigManager::RecordingConfigManager(std::shared_ptr<CallLog> log)
    : log(std::move(log))
{}

void RecordingConfigManager::Record(const std::string& call) const
{
    log->Record("ConfigManager." + call, GetCurrentPriority());
}

void RecordingConfigManager::AddDefinitions(const Config::SettingDefinitionList& added)
{
    Record("AddDefinitions(" + std::to_string(added.size()) + ")");
    definitions.insert(definitions.end(), added.begin(), added.end());
}

void RecordingConfigManager::RegisterDefinitionsForVersion(const FilespaceVersion& version)
{
    Record("RegisterDefinitionsForVersion(" + version.ToString() + ")");
}

Config::SettingDefinitionList RecordingConfigManager::GetConfigList() const
{
    Record("GetConfigList()");
    return definitions;
}

Config::SettingDefinition RecordingConfigManager::GetDefinition(const std::string& section,
                                                                const std::string& name) const
{
    return GetDefinition(section + "." + name);
}

Config::SettingDefinition RecordingConfigManager::GetDefinition(const std::string& fullName) const
{
    Record("GetDefinition(" + fullName + ")");
    for (const auto& definition : definitions)
    {
        if (definition.section + "." + definition.name == fullName)
        {
            return definition;
        }
    }
    THROW_EXCEPTION(InvalidKeyException("Invalid key " + fullName));
}

Config::SettingList RecordingConfigManager::RegisterActor(const std::string& name)
{
    Record("RegisterActor(" + name + ")");
    registered[name].push_back(name);
    Config::SettingList settings = sections[name];
    const Config::SettingList& system = sections["System"];
    settings.insert(settings.end(), system.begin(), system.end());
    return settings;
}

Config::SettingList
RecordingConfigManager::RegisterActorForTargets(const std::string& actorName,
                                                const std::vector<std::string>& targets)
{
    Record("RegisterActorForTargets(" + actorName + ": " +
           RecordingConfigManagerLocal::Join(targets) + ")");
    Config::SettingList settings;
    for (const std::string& target : targets)
    {
        std::vector<std::string>& actors = registered[target];
        if (std::find(actors.begin(), actors.end(), actorName) != actors.end())
        {
            THROW_EXCEPTION(InvalidStateException("Actor already registered"), actorName, target);
        }
        actors.push_back(actorName);
        const Config::SettingList& section = sections[target];
        settings.insert(settings.end(), section.begin(), section.end());
    }
    return settings;
}

Config::SettingList RecordingConfigManager::RegisterObserver(const std::string& observerName,
                                                             const std::string& section)
{
    Record("RegisterObserver(" + observerName + ": " + section + ")");
    registered[section].push_back(observerName);
    return sections[section];
}

void RecordingConfigManager::Store(const Config::SettingList& settings,
                                   std::vector<Config::ExtendedSetting>& values,
                                   Config::ExtendedSetting::Scope scope)
{
    std::map<std::string, Config::SettingList> changed;
    for (const Config::Setting& setting : settings)
    {
        RecordingConfigManagerLocal::Replace(sections[setting.section], setting);
        changed[setting.section].push_back(setting);
        values.emplace_back(setting, scope);
    }
    for (const auto& [section, list] : changed)
    {
        for (const std::string& actorName : registered[section])
        {
            if (const ActorRef actor = FindActor(actorName))
            {
                AwaitCall(GetCurrentPriority(), actor, &Config::Configurable::Reconfigure, list);
            }
        }
    }
}

void RecordingConfigManager::SetLocalConfig(const Config::SettingList& settings, CallerKind)
{
    Record("SetLocalConfig(" + std::to_string(settings.size()) + ")");
    Store(settings, localValues, Config::ExtendedSetting::Scope::Local);
}

void RecordingConfigManager::SetGlobalConfig(const Config::SettingList& settings, CallerKind)
{
    Record("SetGlobalConfig(" + std::to_string(settings.size()) + ")");
    Store(settings, globalValues, Config::ExtendedSetting::Scope::Global);
}

void RecordingConfigManager::Delete(const std::vector<std::string>& fullNames,
                                    std::vector<Config::ExtendedSetting>& values)
{
    const std::set<std::string> names(fullNames.begin(), fullNames.end());
    const auto named = [&](const Config::Setting& s) { return names.count(s.GetFullName()) != 0; };
    values.erase(std::remove_if(values.begin(), values.end(), named), values.end());
    for (auto& [section, list] : sections)
    {
        list.erase(std::remove_if(list.begin(), list.end(), named), list.end());
    }
}

void RecordingConfigManager::DeleteLocalConfig(const std::vector<std::string>& fullNames,
                                               CallerKind)
{
    Record("DeleteLocalConfig(" + RecordingConfigManagerLocal::Join(fullNames) + ")");
    Delete(fullNames, localValues);
}

void RecordingConfigManager::DeleteGlobalConfig(const std::vector<std::string>& fullNames,
                                                CallerKind)
{
    Record("DeleteGlobalConfig(" + RecordingConfigManagerLocal::Join(fullNames) + ")");
    Delete(fullNames, globalValues);
}

std::vector<std::string> RecordingConfigManager::RegisteredActors() const
{
    std::set<std::string> names;
    for (const auto& [section, actors] : registered)
    {
        names.insert(actors.begin(), actors.end());
    }
    return {names.begin(), names.end()};
}

Config::EffectiveConfigMap RecordingConfigManager::GetEffectiveConfig() const
{
    Record("GetEffectiveConfig()");
    Config::EffectiveConfigMap merged;
    for (const std::string& name : RegisteredActors())
    {
        if (const ActorRef actor = FindActor(name))
        {
            Config::EffectiveConfigMap reported = CurrentActor()->AwaitCall(
                GetCurrentPriority(), actor, &Config::Configurable::GetEffectiveConfig);
            merged.insert(reported.begin(), reported.end());
        }
    }
    return merged;
}

std::vector<Config::ExtendedSetting> RecordingConfigManager::GetLocalConfig() const
{
    Record("GetLocalConfig()");
    return localValues;
}

std::vector<Config::ExtendedSetting> RecordingConfigManager::GetGlobalConfig() const
{
    Record("GetGlobalConfig()");
    return globalValues;
}

Config::ConfigApplyStatusList RecordingConfigManager::GetConfigStatus() const
{
    Record("GetConfigStatus()");
    Config::ConfigApplyStatusList statuses;
    for (const std::string& name : RegisteredActors())
    {
        if (const ActorRef actor = FindActor(name))
        {
            Config::ConfigApplyStatusList reported = CurrentActor()->AwaitCall(
                GetCurrentPriority(), actor, &Config::Configurable::GetConfigStatus);
            statuses.insert(statuses.end(), reported.begin(), reported.end());
        }
    }
    return statuses;
}

Config::SettingList RecordingConfigManager::GetSettings(const std::string& target) const
{
    Record("GetSettings(" + target + ")");
    const auto found = sections.find(target);
    return found == sections.end() ? Config::SettingList{} : found->second;
}

Config::Setting RecordingConfigManager::GetTargetSetting(const std::string& section,
                                                         const std::string& name) const
{
    Record("GetTargetSetting(" + section + "." + name + ")");
    Config::Setting setting;
    if (!GetSetting(section, name, GetSettingScope::Effective, &setting))
    {
        THROW_EXCEPTION(InvalidKeyException("Invalid key " + section + "." + name));
    }
    return setting;
}

bool RecordingConfigManager::GetSetting(const std::string& section, const std::string& name,
                                        GetSettingScope, Config::Setting* out) const
{
    const auto found = sections.find(section);
    if (found == sections.end())
    {
        return false;
    }
    for (const Config::Setting& setting : found->second)
    {
        if (setting.name == name)
        {
            *out = setting;
            return true;
        }
    }
    return false;
}
