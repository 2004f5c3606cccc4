#include "ConfigManager/Configurable.h"

#include "ConfigManager/SettingName.h"

namespace Config {

EffectiveConfig& AddSetting(EffectiveConfigMap& map, const std::string& section,
                            const std::string& name, const TupleElement& value,
                            std::optional<std::string> text)
{
    const std::string fullName = JoinSettingName(section, name);
    const auto found = map.find(fullName);
    if (found != map.end())
    {
        return found->second;
    }
    EffectiveConfig entry;
    if (value.GetType() != TupleElementType::Empty)
    {
        entry.setting = Setting::Deserialize(section, name, value);
    }
    entry.text = std::move(text);
    return map.emplace(fullName, std::move(entry)).first->second;
}

EffectiveConfig& GetEffectiveConfigEntry(EffectiveConfigMap& map, const std::string& section,
                                         const std::string& name)
{
    return map[JoinSettingName(section, name)];
}

} // namespace Config
