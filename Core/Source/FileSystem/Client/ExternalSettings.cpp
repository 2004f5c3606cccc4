/*
 * Defines the setting that turns notices about new versions on or off, along with the check its
 * values must pass.
 */
#include "FileSystem/Client/ExternalSettings.h"

#include "Common/Tuple/Tuple.h"
#include "ConfigManager/SettingValidators.h"

bool IsUpdateNotificationValue(const TupleElement& element)
{
    // Both bounds are included: 0 and 1 pass, 2 does not.
    return Config::IsUint32Between(element, 0, 1);
}

namespace Config {

const SettingDefinitionList& GetExternalSettings()
{
    // The default is an explicit std::uint32_t, the type the validator demands; a bare 1 would be
    // a signed int.
    static const SettingDefinitionList definitions{MakeSettingEntry(
        {"External", "UpdateNotification"},
        SettingProperties(MakeTuple(std::uint32_t{1}).Get(0), SettingDefinition::Immediate,
                          SettingDefinition::Yes, SettingDefinition::Basic,
                          "Enable or disable notifications for new versions of Zelto.",
                          "0 = disabled, 1 = enabled.", &IsUpdateNotificationValue, {}, {},
                          SettingDefinition::ClientSide,
                          SettingDefinition::Local | SettingDefinition::Global))};
    return definitions;
}

} // namespace Config
