#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The two settings of the section "ConfigBootstrap" that store the filespace's common config
// key: "commonConfigKey" and "serverCommonConfigKey", text values with empty defaults, not
// editable, filespace-wide only. Up to key-stack version 2 both are stored with encryption None
// (older filespaces protect them another way); above it the first is client side encrypted and
// the second server side encrypted.
SettingDefinitionList GetBootstrapDefinitions(KeyStackVersion keyStackVersion);

} // namespace Config
