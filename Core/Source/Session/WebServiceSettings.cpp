#include "Session/WebServiceSettings.h"

#include "Common/Tuple/Tuple.h"
#include "ConfigManager/SettingValidators.h"

#include <string>

namespace Config {

const SettingDefinitionList& GetWebServiceSettings()
{
    static const SettingDefinitionList definitions{MakeSettingEntry(
        {"WebService", "Url"},
        SettingProperties(MakeTuple(std::string()).Get(0), SettingDefinition::Immediate,
                          SettingDefinition::No, SettingDefinition::Internal,
                          "The URL of the WebService", "An URL", &IsText, {}, {},
                          SettingDefinition::None, SettingDefinition::Global))};
    return definitions;
}

} // namespace Config
