#pragma once

// The storage emulator's coordinates as settings: section "AzureEmulator", texts "Endpoint",
// "AccountName" and "AccountKey", whose defaults are the emulator's published values (the key is
// the one every emulator accepts, no secret). Local to a machine, changed by an administrator,
// taken at the next start of the store.

#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"
#include "ObjectStore/AzureStore/AzureBlobClient.h"

namespace Config {

SettingDefinitionList GetAzureEmulatorSettings();

} // namespace Config

// The coordinates from the settings of section "AzureEmulator" (found by section and name); the
// published value for each one not given.
AzureEmulatorSettings ReadAzureEmulatorSettings(const Config::SettingList& settings);
