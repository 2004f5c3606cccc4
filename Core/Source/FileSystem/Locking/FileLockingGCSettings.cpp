/*
 * Defines the setting for how long a disconnected client's file locks are kept, and hands out the
 * same list by reference on each call.
 */
#include "FileSystem/Locking/FileLockingGCSettings.h"

#include "Common/Tuple/TupleElement.h"

namespace Config {

const SettingDefinitionList& GetFileLockingGCSettings()
{
    // The check looks only at the element's type, so 0 and the largest unsigned 64-bit number both
    // pass, while 60 given as text is refused.
    static const SettingDefinitionList definitions{MakeSettingEntry(
        {"FileLockingGC", "RetentionTime"},
        SettingProperties(
            TupleElement::FromUInt64(60), SettingDefinition::Immediate, SettingDefinition::Admin,
            SettingDefinition::Basic,
            "The amount of time zelto service will wait disconnected clients, before collecting "
            "their file locks",
            "A numeric value which will represent the duration in seconds",
            [](const TupleElement& value) { return value.GetType() == TupleElementType::UInt64; },
            {}, {}, SettingDefinition::ClientAndServerSide,
            SettingDefinition::Local | SettingDefinition::Global))};
    return definitions;
}

} // namespace Config
