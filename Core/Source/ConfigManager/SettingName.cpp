/*
 * Joins and splits full setting names, with the last dot as the boundary.
 */
#include "ConfigManager/SettingName.h"

namespace Config {

std::string JoinSettingName(std::string_view section, std::string_view name)
{
    std::string fullName;
    fullName.reserve(section.size() + 1 + name.size());
    fullName.append(section);
    fullName.push_back('.');
    fullName.append(name);
    return fullName;
}

// "a.b.c" gives "a.b" and "c"; "a." gives "a" and an empty name. Text without a dot does not
// survive a round trip: "abc" joins back as "abc.abc".
std::pair<std::string, std::string> SplitSettingName(std::string_view fullName)
{
    const auto dot = fullName.rfind('.');
    if (dot == std::string_view::npos)
    {
        return {std::string(fullName), std::string(fullName)};
    }
    return {std::string(fullName.substr(0, dot)), std::string(fullName.substr(dot + 1))};
}

std::string GetSettingSection(std::string_view fullName)
{
    return SplitSettingName(fullName).first;
}

} // namespace Config
