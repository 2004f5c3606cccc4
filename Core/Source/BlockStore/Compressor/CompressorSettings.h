#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The definitions of section "Compressor", in this order: "Enabled" (flag, default 1),
// "Concurrency" (0 to 1024, 0 meaning one task per hardware thread, default 0),
// "DestageThreshold" (1 to 2^32 - 1, default 1024), "Lz4Acceleration" (1 to 100, default 1) and
// "IgnoreDecompressionErrors" (flag, default 0). Flags also take the boolean words. All are
// Uint32 settings taking effect at once and editable. Built once for the life of the process.
const SettingDefinitionList& GetCompressorSettings();

} // namespace Config
