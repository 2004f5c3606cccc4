#pragma once

#include "ConfigManager/Setting.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Config {

// Read one value out of a section's setting list by name. The list is scanned from the start
// and the first setting whose name equals `name` exactly wins; the section is not compared (a
// component receives the list of its own section). Each getter reads the value as the kind its
// name says; the caller uses the getter that matches the definition's kind.
//
// The Get forms throw InvalidKeyException "Invalid key " + name when no setting has that name;
// the TryGet forms return an empty optional instead.

// The number, read as 32 bits, is not 0.
bool GetBoolSetting(const SettingList& settings, const std::string& name);
uint32_t GetUint32Setting(const SettingList& settings, const std::string& name);
uint64_t GetUint64Setting(const SettingList& settings, const std::string& name);
std::string GetStringSetting(const SettingList& settings, const std::string& name);
MultiString GetMultiStringSetting(const SettingList& settings, const std::string& name);

std::optional<uint32_t> TryGetUint32Setting(const SettingList& settings, const std::string& name);
std::optional<std::string> TryGetStringSetting(const SettingList& settings,
                                               const std::string& name);

} // namespace Config
