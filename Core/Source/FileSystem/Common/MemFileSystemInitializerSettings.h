#pragma once

// The credential pair the in-memory initializer stores for a new filespace, as settings of
// section "InitializerTuning": texts "InMemoryAccessKeyId" ("QAV_PORTAL_OWN_ZR" by default) and
// "InMemorySecretKey" ("QAV_HOLDING_ZX"). The in-memory store never checks them; they only fill
// the credential settings every filespace has. Built once.

#include "ConfigManager/SettingDefinition.h"

Config::SettingDefinitionList GetMemFileSystemInitializerSettingDefinitions();
