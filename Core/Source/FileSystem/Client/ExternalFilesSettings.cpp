/*
 * Defines the switch for external files as a three-state number, together with its default, its
 * range check and its conversion from text.
 */
#include "FileSystem/Client/ExternalFilesSettings.h"

#include "Common/Tuple/Tuple.h"
#include "ConfigManager/SettingConverters.h"
#include "ConfigManager/SettingValidators.h"

#include <cstdint>
#include <string>

namespace Config {

const SettingDefinitionList& GetExternalFilesSettings()
{
    // The default is spelled as std::uint32_t because the validator looks for an unsigned 32-bit
    // element; a bare 0 would be a signed int.
    static const SettingDefinitionList definitions{MakeSettingEntry(
        {"FileSystem", "ExternalFilesEnabled"},
        SettingProperties(
            MakeTuple(std::uint32_t{0}).Get(0), SettingDefinition::Immediate,
            SettingDefinition::HubOnly, SettingDefinition::Internal,
            "Enable external files integration",
            "0 - Unset(Disabled), 1 - Enabled, 2 - Disabled(was enabled)",
            [](const TupleElement& element) { return IsUint32Between(element, 0, 2); },
            [](const std::string& text, const std::string& context) {
                // Typing "0" stores 2, not 0; the validator still admits 0 because that is the
                // default.
                return ConvertOptionalBooleanWord(text, context);
            },
            {}, SettingDefinition::None, SettingDefinition::Global))};
    return definitions;
}

} // namespace Config
