#pragma once

#include "ConfigManager/SettingDefinition.h"

#include <cstdint>

// The settings section "FileStore" of a filespace: the memory cache inside the "FileStore" actor
// ("MemCacheSize", "MemCachePrefetch") and the stuck-state interval of other clients' uploads
// ("StuckStateInterval"). The client's settings builder registers both lists for every filespace
// version, the memory-cache list first. Each list is built on the first call (a concurrent first
// caller waits for it; a failed build is retried by the next call) and then shared read-only.

namespace Config {

// The largest memory cache, 1 TiB; the size must be whole mebibytes.
inline constexpr std::uint64_t FileStoreMaxMemCacheSize = 1ull << 40;
// The longest stuck-state interval, 30 days in seconds.
inline constexpr std::uint64_t FileStoreMaxStuckStateInterval = 2592000;

// "MemCacheSize" and "MemCachePrefetch", in that order.
const SettingDefinitionList& GetFileStoreMemCacheSettings();
// "StuckStateInterval".
const SettingDefinitionList& GetFileStoreSettings();

} // namespace Config
