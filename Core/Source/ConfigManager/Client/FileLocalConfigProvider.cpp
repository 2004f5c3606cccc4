#include "ConfigManager/Client/FileLocalConfigProvider.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/Client/JsonSettingValue.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingsUtils.h"

#include <type_traits>

namespace Config {

FileLocalConfigProvider::FileLocalConfigProvider(SettingsUtils* utils,
                                                 const ConfigSettingsBuilder* builder,
                                                 const std::string& configDirectory)
    : m_utils(utils)
    , m_builder(builder)
    , m_file(configDirectory)
{}

Poco::JSON::Object::Ptr FileLocalConfigProvider::ReadSettingsObject() const
{
    auto settings = m_file.ReadSettings();
    if (!settings)
    {
        THROW_EXCEPTION(InvalidSettingsConfigFile("The settings config file holds no settings"),
                        m_file.GetPath());
    }
    return settings;
}

template <typename Out>
bool FileLocalConfigProvider::ReadSettingValue(const std::string& fullName,
                                               const Poco::Dynamic::Var& value, Out* out) const
{
    try
    {
        const SettingDefinition& definition = m_builder->GetDefinition(fullName);
        const Tuple stored = JsonSettingValue::FromJson(definition, value);
        if constexpr (std::is_same_v<Out, ExtendedSetting>)
        {
            return m_utils->DeserializeExtendedSetting(definition, stored,
                                                       ExtendedSetting::Scope::Local, out);
        }
        else
        {
            return m_utils->DeserializeSetting(definition, stored, out);
        }
    }
    catch (...)
    {
        const auto& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Unable to read local setting from file",
                    CurrentExceptionToString());
        }
        return false;
    }
}

void FileLocalConfigProvider::GetLocalSettings(std::map<std::string, ExtendedSetting>& out) const
{
    const auto settings = ReadSettingsObject();
    for (const auto& [fullName, value] : *settings)
    {
        ExtendedSetting setting;
        if (ReadSettingValue(fullName, value, &setting))
        {
            out.try_emplace(fullName, std::move(setting));
        }
    }
}

bool FileLocalConfigProvider::GetLocalSetting(SettingDefinition::Encryption,
                                              const std::string& section, const std::string& name,
                                              Setting* out) const
{
    const auto settings = ReadSettingsObject();
    const std::string fullName = JoinSettingName(section, name);
    if (!settings->has(fullName))
    {
        return false;
    }
    return ReadSettingValue(fullName, settings->get(fullName), out);
}

void FileLocalConfigProvider::SetLocalSettings(const SettingList& settings)
{
    auto stored = ReadSettingsObject();
    for (const auto& setting : settings)
    {
        const std::string fullName = setting.GetFullName();
        const SettingDefinition& definition = m_builder->GetDefinition(fullName);
        const auto encryption =
            static_cast<SettingDefinition::Encryption>(definition.properties.encryption);
        const Tuple value = m_utils->SerializeSettingValue(encryption, definition, setting);
        const Poco::Dynamic::Var json = JsonSettingValue::ToJson(definition, setting, value);
        if (!json.isEmpty())
        {
            stored->set(fullName, json);
        }
    }
    m_file.WriteSettings(stored);
}

bool FileLocalConfigProvider::HasLocalSetting(const SettingDefinition& definition) const
{
    return ReadSettingsObject()->has(JoinSettingName(definition.section, definition.name));
}

void FileLocalConfigProvider::DeleteLocalSettings(const std::vector<std::string>& fullNames)
{
    auto settings = ReadSettingsObject();
    for (const auto& fullName : fullNames)
    {
        settings->remove(fullName);
    }
    m_file.WriteSettings(settings);
}

void FileLocalConfigProvider::GetSectionSettings(const std::string& section,
                                                 std::map<std::string, Setting>& out) const
{
    const auto settings = ReadSettingsObject();
    for (const auto& [fullName, value] : *settings)
    {
        if (GetSettingSection(fullName) != section)
        {
            continue;
        }
        Setting setting;
        if (ReadSettingValue(fullName, value, &setting))
        {
            out.try_emplace(fullName, std::move(setting));
        }
    }
}

} // namespace Config
