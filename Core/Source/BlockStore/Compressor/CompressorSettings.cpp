/*
 * Builds the table of settings that section "Compressor" accepts, pairing each name and default
 * with scopes, help text and a check on the value. The two flags also get a converter, while the
 * numeric settings rely on their range check alone.
 */
#include "BlockStore/Compressor/CompressorSettings.h"

#include "BlockStore/Common/StageSettings.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingConverters.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace Config {

const SettingDefinitionList& GetCompressorSettings()
{
    // "IgnoreDecompressionErrors" below does not use this mask: it is Local only.
    constexpr std::uint8_t bothScopes = SettingDefinition::Local | SettingDefinition::Global;
    // A function-local static is initialized by the first call, even when several threads make it
    // at once; if building the list throws, the next call tries again.
    static const SettingDefinitionList definitions{
        MakeStageSetting("Compressor", "Enabled", 1, 0, bothScopes, "Turns compression on and off.",
                         "0 = disabled, 1 = enabled (default)", &IsUint32Flag, &ConvertBooleanWord),
        MakeStageSetting("Compressor", "Concurrency", 0, 0, bothScopes,
                         "Maximum parallel compression/decompression tasks (0 means auto).",
                         "Integer between 0 and " + std::to_string(StageMaxConcurrency),
                         [](const TupleElement& value) {
                             // Zero has to pass, being both the default and the value for auto.
                             // The help text takes its limit from the same constant, so the two
                             // cannot drift apart.
                             return IsUint32Between(value, 0, StageMaxConcurrency);
                         }),
        MakeStageSetting(
            "Compressor", "DestageThreshold", 1024, 0, bothScopes,
            "The threshold block size in bytes, at which blocks get destaged for parallel "
            "execution.",
            "Integer between 1 and 2^32 - 1",
            [](const TupleElement& value) {
                // The upper bound is the largest Uint32, 4294967295, so 0 is the one Uint32 value
                // refused here.
                return IsUint32Between(value, 1, std::numeric_limits<std::uint32_t>::max());
            }),
        MakeStageSetting("Compressor", "Lz4Acceleration", 1, 0, bothScopes,
                         "Controls compression ratio vs. compression speed. 1 means maximum data "
                         "compression (takes more resources on the local machine but reduces the "
                         "network traffic).",
                         "Integer between 1 and 100",
                         [](const TupleElement& value) { return IsUint32Between(value, 1, 100); }),
        MakeStageSetting("Compressor", "IgnoreDecompressionErrors", 0, 1, SettingDefinition::Local,
                         "Flag denoting whether decompression errors will be ignored.",
                         "Boolean flag, 0 - False (default), 1 - True", &IsUint32Flag,
                         &ConvertBooleanWord),
    };
    // Callers share this one list through a const reference, so nothing is copied per call.
    return definitions;
}

} // namespace Config
