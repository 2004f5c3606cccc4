#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The five definitions of the settings section "PasswordComplexity" (MinimumLength,
// DifferentCaseRequired, DigitRequired, SpecialCharacterRequired, NotContainUsername): global,
// administrator-edited unsigned 32-bit values that take effect at once. Built once on the first
// call (thread-safe) and returned ever after.
const SettingDefinitionList& GetPasswordComplexitySettings();

} // namespace Config
