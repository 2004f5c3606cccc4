#include "ObjectStore/AzureStore/AzureEmulatorSettings.h"

namespace AzureEmulatorSettingsLocal {

constexpr const char* section = "AzureEmulator";

Config::SettingDefinition MakeDefinition(const std::string& name, const std::string& value,
                                         const std::string& description)
{
    return Config::MakeSettingEntry(
        {section, name},
        Config::SettingProperties(
            TupleElement::FromString(value), Config::SettingDefinition::AfterRestart,
            Config::SettingDefinition::Admin, Config::SettingDefinition::Advanced,
            Config::SettingDefinition::ClientSide, Config::SettingDefinition::Local, description,
            "", {}, {}, {}));
}

} // namespace AzureEmulatorSettingsLocal

Config::SettingDefinitionList Config::GetAzureEmulatorSettings()
{
    const AzureEmulatorSettings published;
    return {
        AzureEmulatorSettingsLocal::MakeDefinition(
            "Endpoint", published.endpoint,
            "Blob endpoint of the local Azure storage emulator (loopback addresses only)"),
        AzureEmulatorSettingsLocal::MakeDefinition("AccountName", published.accountName,
                                                   "Account name of the Azure storage emulator"),
        AzureEmulatorSettingsLocal::MakeDefinition("AccountKey", published.accountKey,
                                                   "Account key of the Azure storage emulator"),
    };
}

AzureEmulatorSettings ReadAzureEmulatorSettings(const Config::SettingList& settings)
{
    AzureEmulatorSettings result;
    const std::string prefix = std::string(AzureEmulatorSettingsLocal::section) + ".";
    for (const Config::Setting& setting : settings)
    {
        const std::string name = setting.GetFullName();
        if (name == prefix + "Endpoint")
        {
            result.endpoint = setting.AsString();
        }
        else if (name == prefix + "AccountName")
        {
            result.accountName = setting.AsString();
        }
        else if (name == prefix + "AccountKey")
        {
            result.accountKey = setting.AsString();
        }
    }
    return result;
}
