#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The definitions of section "FsMigration" (Snapshot, State, StatsSync, InitialFSVersion,
// PreMigrationAuditFsEvents, in this order), built once on first use. Thread-safe.
const SettingDefinitionList& GetFsMigrationSettings();

// The definition of section "Snapshots" (Enabled), built once on first use. Thread-safe.
const SettingDefinitionList& GetSnapshotsSettings();

} // namespace Config
