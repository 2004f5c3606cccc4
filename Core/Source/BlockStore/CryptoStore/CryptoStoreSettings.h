#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The definitions of section "CryptoStore", in this order: "Concurrency" (0 to 1024, 0 meaning
// one task per hardware thread, default 0), "DestageThreshold" (1 to 2^32 - 1, default 1024),
// "BitFlipCorrection" and "IgnoreDecryprionErrors" (flags, default 0; the boolean words are
// converted). All are Uint32 settings taking effect at once and editable; the numbers may be set
// locally and globally, the flags locally only. Built once for the life of the process.
const SettingDefinitionList& GetCryptoStoreSettings();

} // namespace Config
