#include "KeyStore/SnapshotManager/SnapshotSchedulerSettings.h"

#include "ConfigManager/SettingValidators.h"

namespace Config {

const SettingDefinitionList& GetSnapshotSchedulerSettings()
{
    static const SettingDefinitionList definitions{
        MakeSettingEntry(
            {"SnapshotScheduler", "DefaultSchedulesState"},
            SettingProperties(
                TupleElement::FromUInt32(0), SettingDefinition::Immediate, SettingDefinition::Admin,
                SettingDefinition::Internal,
                "Status of the default snapshot schedules. This setting is set automatically by "
                "the client and hub and should not be reconfigured.",
                "Integer between 0 and 3 (inclusive). 0 - unknown; 1 - filespace was just "
                "initialized; 2 - should be immediately created; 3 - schedules are initialized",
                [](const TupleElement& value) { return IsUint32Between(value, 0, 3); }, {}, {},
                SettingDefinition::None, SettingDefinition::Global)),
    };
    return definitions;
}

} // namespace Config
