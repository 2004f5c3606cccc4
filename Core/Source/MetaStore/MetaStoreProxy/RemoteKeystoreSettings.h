#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The settings section "RemoteKeystore" of the hub store proxies: its one definition
// "MetadataUpdatesTimeout", the time limit of every metadata request in seconds, an unsigned
// 32-bit value from 1 to 300, 60 by default (its description says 120, which it once was). Built
// once on the first call (thread-safe) and returned ever after.
const SettingDefinitionList& GetRemoteKeystoreSettings();

} // namespace Config
