#pragma once

#include "ConfigManager/SettingDefinition.h"

#include <vector>

// The client synchroniser's settings, section "MetaStore": "SynchronizerBatchSize" (bytes of a
// pass's batch, at most 100 MiB, 2 MiB by default; sizes in mebibyte units accepted) and
// "SynchronizerBatchKeys" (keys of a batch, not 0, unlimited by default). Built once.
const std::vector<Config::SettingDefinition>& GetClientSynchronizerSettingDefinitions();
