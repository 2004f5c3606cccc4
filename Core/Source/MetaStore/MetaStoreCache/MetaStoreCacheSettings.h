#pragma once

#include "ConfigManager/SettingDefinition.h"

#include <vector>

// The metadata cache's seven settings, section "MetaStore", each applied at once and editable by
// the user: "OfflineMode" (0 or 1), "CacheSize" (bytes, at most 100 GiB, 5 GiB by default; sizes
// with binary units accepted), "EvictorEnabled" (0 or 1), "NonEvictableThreshold" (percent, 1 to
// 100), "EvictorBatchKeys" (1 to 256), "PrefetcherBatchSize" (bytes, at most 100 MiB, 2 MiB by
// default; sizes with binary units accepted) and "PrefetcherFrontendTimeout" (milliseconds, 1 to
// 30 minutes). A validator accepts only a value of the definition's own kind. Built once.
const std::vector<Config::SettingDefinition>& GetMetaStoreCacheSettings();
