#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The one definition "FileSystem.ExternalFilesEnabled", the switch of external files of
// filespaces of version 9 and above: an unsigned 32-bit 0 (never set: disabled, the default),
// 1 (enabled) or 2 (disabled after having been enabled), global, changed by the hub only. A
// text "true", "yes" or "1" (any letter case) is stored as 1, "false", "no" or "0" as 2, so that
// a filespace that once used external files stays told apart from one that never did. Built
// once on the first call (thread-safe) and returned ever after.
const SettingDefinitionList& GetExternalFilesSettings();

} // namespace Config
