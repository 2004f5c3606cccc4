#pragma once

#include "ConfigManager/SettingDefinition.h"

#include <cstdint>
#include <limits>
#include <string>

namespace Config {

// The rate value that means no limit, shown as "unlimited".
constexpr std::uint64_t UnlimitedRate = std::numeric_limits<std::uint64_t>::max();

// The definitions of section "ObjectScheduler", in this order: "MaxDownloadConns" and
// "MaxUploadConns" (1 to 1000, default 64), "MaxDownloadRate" and "MaxUploadRate" (bytes per
// second, default unlimited), "RetryTimeout" (seconds, 1 to 3600, default 60) and the six latency
// alerts "GetLatencyLowAlert", "GetLatencyMediumAlert", "GetLatencyHighAlert" (defaults 2500,
// 5000, 10000) and "PutLatencyLowAlert", "PutLatencyMediumAlert", "PutLatencyHighAlert" (5000,
// 10000, 15000), milliseconds from 1 to 60000. All take effect at once and are editable. Built
// once for the life of the process.
//
// A rate is given as "unlimited" or as a decimal data size ("10MB" is 10000000 bytes per
// second; binary units such as "MiB" are refused) and shown the same way. A rate of 0 is
// refused: it would never refill the budget, and every later request of its direction would
// wait for ever.
const SettingDefinitionList& GetClientObjectStoreSettings();

// The setting `name` of section "ObjectScheduler" from the list, else its default. Throws
// InvalidKeyException for a name the section does not define.
Setting GetObjectSchedulerSetting(const SettingList& settings, const std::string& name);

// A stored rate as text: "unlimited", else the decimal data size of the value ("10MB",
// "1500B").
std::string FormatRate(std::uint64_t rate);

} // namespace Config
