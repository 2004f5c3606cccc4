#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace Config {

// A setting is named by a section and a name; its full name is section + "." + name. A full
// name is split at its last ".", so a section may contain dots while a name never does.

// Returns section + "." + name.
std::string JoinSettingName(std::string_view section, std::string_view name);

// Splits a full name at its last ".": first is the section, second the name. A full name
// without "." gives the whole text as both; an empty full name gives two empty texts.
std::pair<std::string, std::string> SplitSettingName(std::string_view fullName);

// The section part of a full name, as SplitSettingName gives it.
std::string GetSettingSection(std::string_view fullName);

} // namespace Config
