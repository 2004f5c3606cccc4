#include "ConfigManager/ConfigSettingsBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/CaseFolding.h"
#include "ConfigManager/SettingName.h"

namespace Config {
namespace {

std::string MakeDefinitionKey(std::string_view fullName)
{
    return ToLowerUtf8(fullName);
}

} // namespace

void ConfigSettingsBuilder::RegisterDefinitionsForVersion(const FilespaceVersion& /*version*/)
{
    THROW_EXCEPTION(NotImplementedException(
        "Version specific definitions must be registered per server and client"));
}

void ConfigSettingsBuilder::AddDefinitions(const SettingDefinitionList& definitions)
{
    for (const auto& definition : definitions)
    {
        m_definitions.insert_or_assign(
            MakeDefinitionKey(JoinSettingName(definition.section, definition.name)), definition);
    }
}

const SettingDefinition& ConfigSettingsBuilder::GetDefinition(std::string_view fullName) const
{
    const auto found = m_definitions.find(MakeDefinitionKey(fullName));
    if (found == m_definitions.end())
    {
        THROW_EXCEPTION(InvalidKeyException("Invalid key " + std::string(fullName)));
    }
    return found->second;
}

const SettingDefinition& ConfigSettingsBuilder::FindDefinition(std::string_view section,
                                                               std::string_view name) const
{
    return GetDefinition(JoinSettingName(section, name));
}

bool ConfigSettingsBuilder::HasDefinition(std::string_view fullName) const
{
    return m_definitions.contains(MakeDefinitionKey(fullName));
}

bool ConfigSettingsBuilder::HasDefinition(std::string_view section, std::string_view name) const
{
    return HasDefinition(JoinSettingName(section, name));
}

SettingList ConfigSettingsBuilder::GetDefaultSettings(const std::string& section) const
{
    SettingList defaults;
    for (const auto& [key, definition] : m_definitions)
    {
        if (section.empty() || definition.section == section)
        {
            defaults.push_back(definition.GetDefaultSetting());
        }
    }
    return defaults;
}

} // namespace Config
