#pragma once

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingDefinition.h"

// The settings section "External": whether the client tells its user about new versions of the
// client program. It has nothing to do with external files. Filespaces below version 7 know it.

namespace Config {

// The one definition "External.UpdateNotification": an unsigned 32-bit 0 (off) or 1 (on, the
// default) that any user may change, in the local or the global scope, taking effect at once.
// Built once on the first call (thread-safe) and returned ever after.
const SettingDefinitionList& GetExternalSettings();

} // namespace Config

// True for an unsigned 32-bit element below 2; false for any other value or type.
bool IsUpdateNotificationValue(const TupleElement& element);
