/*
 * Builds the two setting entries through one helper, which fixes the properties they share, and
 * keeps the finished list in a function-local static. The getter hands that list out by value, so
 * a caller may extend or reorder its copy without changing what the next caller receives.
 */
#include "FileSystem/Common/MemFileSystemInitializerSettings.h"

namespace MemFileSystemInitializerSettingsLocal {

Config::SettingDefinition MakeDefinition(const std::string& name, const std::string& value,
                                         const std::string& description)
{
    // The first two texts form the key, section and then name; the default text becomes a tuple
    // element before it enters the properties.
    return Config::MakeSettingEntry(
        {"InitializerTuning", name},
        Config::SettingProperties(
            TupleElement::FromString(value), Config::SettingDefinition::Immediate,
            Config::SettingDefinition::Admin, Config::SettingDefinition::Internal,
            // Not secrets: the in-memory store checks no credentials.
            Config::SettingDefinition::None,
            Config::SettingDefinition::Local | Config::SettingDefinition::Global, description, "",
            {}, {}, {}));
}

Config::SettingDefinitionList MakeDefinitions()
{
    return {
        MakeDefinition("InMemoryAccessKeyId", "QAV_PORTAL_OWN_ZR",
                       "Access key id stored for a new in-memory filespace (never checked)"),
        MakeDefinition("InMemorySecretKey", "QAV_HOLDING_ZX",
                       "Secret key stored for a new in-memory filespace (never checked)"),
    };
}

} // namespace MemFileSystemInitializerSettingsLocal

Config::SettingDefinitionList GetMemFileSystemInitializerSettingDefinitions()
{
    static const Config::SettingDefinitionList definitions =
        MemFileSystemInitializerSettingsLocal::MakeDefinitions();
    return definitions;
}
