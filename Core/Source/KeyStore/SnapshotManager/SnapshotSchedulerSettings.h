#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The definition of section "SnapshotScheduler" (DefaultSchedulesState: 0 not determined, 1 the
// filespace was just initialised, 2 the default schedules are to be created, 3 they exist), built
// once on first use. Thread-safe.
const SettingDefinitionList& GetSnapshotSchedulerSettings();

} // namespace Config
