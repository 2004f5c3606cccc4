/*
 * Defines the setting that holds the default Azure endpoint suffix and reads it back through the
 * configuration manager. Definition and lookup share the same two name constants, so a rename
 * cannot separate them.
 */
#include "FileSystem/Common/AzureFileSystemInitializerSettings.h"

#include "Actors/CallActor.h"
#include "ConfigManager/ConfigManagerBase.h"

namespace AzureFileSystemInitializerSettingsLocal {

constexpr const char* section = "InitializerTuning";
constexpr const char* endpointSuffix = "AzureEndpointSuffix";

// Kept in plain text: it is read before the new filespace has any key to decrypt with.
Config::SettingDefinitionList MakeDefinitions()
{
    using Config::SettingDefinition;
    return {Config::MakeSettingEntry(
        {section, endpointSuffix},
        Config::SettingProperties(
            TupleElement::FromString("core.windows.net"), SettingDefinition::Immediate,
            SettingDefinition::Admin, SettingDefinition::Advanced, SettingDefinition::None,
            SettingDefinition::Local,
            "Endpoint suffix of the Azure Blob Storage service for new Azure filespaces whose "
            "parameters name none",
            "", {}, {}, {}))};
}

} // namespace AzureFileSystemInitializerSettingsLocal

const Config::SettingDefinitionList& GetAzureFileSystemInitializerSettingDefinitions()
{
    // Built on the first call and initialised once even with concurrent callers, so the returned
    // reference stays valid until static destruction.
    static const Config::SettingDefinitionList definitions =
        AzureFileSystemInitializerSettingsLocal::MakeDefinitions();
    return definitions;
}

std::string GetDefaultAzureEndpointSuffix(const ActorRef& configManager)
{
    // The names are turned into std::string so that the message owns its arguments instead of
    // carrying bare pointers. AsString fits because the default is defined as a string element.
    return CallActor(0, configManager, &ConfigManagerBase::GetTargetSetting,
                     std::string(AzureFileSystemInitializerSettingsLocal::section),
                     std::string(AzureFileSystemInitializerSettingsLocal::endpointSuffix))
        .AsString();
}
