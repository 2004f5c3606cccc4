/*
 * Holds the definition behind the proxies' request time limit: its section and name, its default
 * and the check that a new value has to pass.
 */
#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingValidators.h"

namespace Config {

const SettingDefinitionList& GetRemoteKeystoreSettings()
{
    static const SettingDefinitionList definitions{MakeSettingEntry(
        {"RemoteKeystore", "MetadataUpdatesTimeout"},
        SettingProperties(
            TupleElement::FromUInt32(60), SettingDefinition::Immediate, SettingDefinition::Yes,
            SettingDefinition::Basic,
            "File index sync request timeout. The default is 120 (2 min).",
            "The timeout value in seconds. Valid range: 1 - 300 sec (5 min).",
            [](const TupleElement& value) { return IsUint32Between(value, 1, 300); }, {}, {},
            SettingDefinition::None, SettingDefinition::Local | SettingDefinition::Global))};
    // The reference stays good until static destruction, so a caller may keep it without copying
    // the list.
    return definitions;
}

} // namespace Config
