#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The settings section "WebService": the one definition "WebService.Url", the address of the web
// service kept as a filespace setting. It defaults to the empty text, takes any text, is not
// editable (so the settings listing leaves it out) and is stored unencrypted in the global scope.
// Nothing in the client reads it: the address the client uses comes from the process
// configuration. Built once on the first call (thread-safe) and returned ever after.
const SettingDefinitionList& GetWebServiceSettings();

} // namespace Config
