#pragma once

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingDefinition.h"
#include "ConfigManager/SettingValidators.h"

#include <cstdint>
#include <string>

// What the settings tables of the block stages ("CryptoStore", "Compressor") share: their
// settings are unsigned 32-bit values of the client side, applied at once.

namespace Config {

// The largest task count a stage's "Concurrency" setting accepts.
constexpr std::uint32_t StageMaxConcurrency = 1024;

// The definition of the stage setting `section`.`name`: an unsigned 32-bit value with its
// default, applied immediately, on the client side, in the given scopes.
SettingDefinition MakeStageSetting(const char* section, const char* name,
                                   std::uint32_t defaultValue, std::uint8_t level,
                                   std::uint8_t scopes, const char* description,
                                   std::string valueHint, SettingValidator validator,
                                   SettingInputConverter inputConverter = {});

} // namespace Config
