#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The one definition "FileLockingGC.RetentionTime": the seconds that the hub's key-range locking
// service keeps the parent-directory locks of a version-3 client that has lost its connection,
// before it collects them. An unsigned 64-bit number, 60 by default, every value accepted (0
// included), changed by administrators and applied to the next lock request without a restart.
// Built once on the first call (thread-safe) and returned ever after.
const SettingDefinitionList& GetFileLockingGCSettings();

} // namespace Config
