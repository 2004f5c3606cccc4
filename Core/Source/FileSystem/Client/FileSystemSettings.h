#pragma once

#include "ConfigManager/SettingDefinition.h"

// The definitions of the settings section "FileSystem": how the file-system actor and the mount
// layer of a filespace are configured, and the filespace's limits. Which lists a filespace
// registers depends on its version: below 7 the V6 list (its limits come with the filespace
// initialisation's own list); from 7 on the actor list, then the limit list. Each function builds
// its list once, on its first call (thread-safe), and returns the same list ever after; a build
// that throws caches nothing.

namespace Config {

// The 22 definitions for filespaces of version 7 and above.
const SettingDefinitionList& GetFileSystemActorSettings();

// The 6 limit definitions ("MaxFsSize" ... "FileSystemAccessMode") for version 7 and above.
const SettingDefinitionList& GetFileSystemLimitSettings();

namespace V6 {

// The 21 definitions for filespaces below version 7 (3, 4 and 6).
const SettingDefinitionList& GetFileSystemActorSettingsV6();

} // namespace V6

} // namespace Config
