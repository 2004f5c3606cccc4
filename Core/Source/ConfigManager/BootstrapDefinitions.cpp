/*
 * Builds the definitions of the two bootstrap settings. They differ only in name, description and
 * encryption; one helper fixes everything else, so a change made there reaches both.
 */
#include "ConfigManager/BootstrapDefinitions.h"

#include <string>

namespace Config {

namespace {

SettingDefinition MakeBootstrapDefinition(const std::string& name, const std::string& description,
                                          SettingDefinition::Encryption encryption)
{
    return MakeSettingEntry(
        {"ConfigBootstrap", name},
        SettingProperties(TupleElement::FromString(""), SettingDefinition::Immediate,
                          SettingDefinition::No, SettingDefinition::Internal, encryption,
                          SettingDefinition::Global, description, "", {}, {}, {}));
}

} // namespace

SettingDefinitionList GetBootstrapDefinitions(KeyStackVersion keyStackVersion)
{
    // The comparison is strict, so V2 itself still gets None for both entries and the first
    // version above it gets the two different encryptions.
    const bool encrypted = keyStackVersion > KeyStackVersion::V2;
    return {
        MakeBootstrapDefinition(
            "commonConfigKey", "ConfigManager crypto key, client side encrypted",
            encrypted ? SettingDefinition::ClientSide : SettingDefinition::None),
        MakeBootstrapDefinition(
            "serverCommonConfigKey", "ConfigManager crypto key, server side encrypted",
            encrypted ? SettingDefinition::ServerSide : SettingDefinition::None),
    };
}

} // namespace Config
