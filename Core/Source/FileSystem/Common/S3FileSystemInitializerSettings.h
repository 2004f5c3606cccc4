#pragma once

// The tuning settings of the S3 filespace initializer, section "InitializerTuning":
// "S3SandboxKeyTable", the 35 bytes that unscramble the credentials of a sandbox filespace, as 70
// hexadecimal digits (either letter case). Only the hub may change it: the table must match
// whatever issues the scrambled credentials. Built once.

#include "ConfigManager/SettingDefinition.h"

#include <array>
#include <cstdint>
#include <string>

using SandboxKeyTable = std::array<std::uint8_t, 35>;

const Config::SettingDefinitionList& GetS3FileSystemInitializerSettingDefinitions();

// The table of a stored text as the setting's definition accepts it. Throws
// InvalidArgumentException "Invalid sandbox key table" for any other text.
SandboxKeyTable ParseSandboxKeyTable(const std::string& text);
