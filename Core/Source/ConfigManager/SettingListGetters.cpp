/*
 * Looks a setting up by name and hands its value out in the type the caller asked for. The getters
 * share one linear search and keep no state, so a lookup costs time in proportion to the list.
 * They part ways only at a missing name, and leave the reading of the value to the setting itself.
 */
#include "ConfigManager/SettingListGetters.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>

namespace Config {
namespace {

// The result points into the caller's list, so it holds only while that list lives and is not
// changed. Null means no match, an empty list included.
const Setting* FindConfigSetting(const SettingList& settings, const std::string& name)
{
    const auto found =
        std::find_if(settings.begin(), settings.end(),
                     [&name](const Setting& setting) { return setting.name == name; });
    return found == settings.end() ? nullptr : &*found;
}

const Setting& GetConfigSettingValue(const SettingList& settings, const std::string& name)
{
    const auto* setting = FindConfigSetting(settings, name);
    if (setting == nullptr)
    {
        THROW_EXCEPTION(InvalidKeyException("Invalid key " + name));
    }
    return *setting;
}

} // namespace

bool GetBoolSetting(const SettingList& settings, const std::string& name)
{
    return GetConfigSettingValue(settings, name).AsBool();
}

uint32_t GetUint32Setting(const SettingList& settings, const std::string& name)
{
    return GetConfigSettingValue(settings, name).AsUint32();
}

uint64_t GetUint64Setting(const SettingList& settings, const std::string& name)
{
    return GetConfigSettingValue(settings, name).AsUint64();
}

std::string GetStringSetting(const SettingList& settings, const std::string& name)
{
    return GetConfigSettingValue(settings, name).AsString();
}

MultiString GetMultiStringSetting(const SettingList& settings, const std::string& name)
{
    return GetConfigSettingValue(settings, name).AsMultiString();
}

// An empty optional stands for absence alone: a setting that holds 0 gives an optional containing
// 0.
std::optional<uint32_t> TryGetUint32Setting(const SettingList& settings, const std::string& name)
{
    const auto* setting = FindConfigSetting(settings, name);
    if (setting == nullptr)
    {
        return std::nullopt;
    }
    return setting->AsUint32();
}

std::optional<std::string> TryGetStringSetting(const SettingList& settings, const std::string& name)
{
    const auto* setting = FindConfigSetting(settings, name);
    if (setting == nullptr)
    {
        return std::nullopt;
    }
    return setting->AsString();
}

} // namespace Config
