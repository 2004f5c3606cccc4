#include "BlockStore/Compressor/CompressorSettings.h"

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingConverters.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace Config {
namespace CompressorSettingsLocal {

constexpr std::uint32_t MaxConcurrency = 1024;

bool IsUint32Between(const TupleElement& element, std::uint64_t low, std::uint64_t high)
{
    return element.GetType() == TupleElementType::UInt32 && element.GetWord() >= low &&
           element.GetWord() <= high;
}

SettingDefinition MakeEntry(const char* name, std::uint32_t defaultValue, std::uint8_t level,
                            std::uint8_t scopes, const char* description, std::string valueHint,
                            SettingValidator validator, SettingInputConverter inputConverter = {})
{
    return MakeSettingEntry({"Compressor", name},
                            SettingProperties(TupleElement::FromUInt32(defaultValue),
                                              SettingDefinition::Immediate, SettingDefinition::Yes,
                                              level, description, std::move(valueHint),
                                              std::move(validator), std::move(inputConverter), {},
                                              SettingDefinition::ClientSide, scopes));
}

std::string BooleanWord(const std::string& text, const std::string& context)
{
    return ConvertBooleanWord(text, context);
}

bool IsFlag(const TupleElement& value)
{
    return IsUint32Between(value, 0, 1);
}

} // namespace CompressorSettingsLocal

const SettingDefinitionList& GetCompressorSettings()
{
    using namespace CompressorSettingsLocal;
    constexpr std::uint8_t bothScopes = SettingDefinition::Local | SettingDefinition::Global;
    static const SettingDefinitionList definitions{
        MakeEntry("Enabled", 1, 0, bothScopes, "Turns compression on and off.",
                  "0 = disabled, 1 = enabled (default)", &IsFlag, &BooleanWord),
        MakeEntry(
            "Concurrency", 0, 0, bothScopes,
            "Maximum parallel compression/decompression tasks (0 means auto).",
            "Integer between 0 and " + std::to_string(MaxConcurrency),
            [](const TupleElement& value) { return IsUint32Between(value, 0, MaxConcurrency); }),
        MakeEntry("DestageThreshold", 1024, 0, bothScopes,
                  "The threshold block size in bytes, at which blocks get destaged for parallel "
                  "execution.",
                  "Integer between 1 and 2^32 - 1",
                  [](const TupleElement& value) {
                      return IsUint32Between(value, 1, std::numeric_limits<std::uint32_t>::max());
                  }),
        MakeEntry("Lz4Acceleration", 1, 0, bothScopes,
                  "Controls compression ratio vs. compression speed. 1 means maximum data "
                  "compression (takes more resources on the local machine but reduces the "
                  "network traffic).",
                  "Integer between 1 and 100",
                  [](const TupleElement& value) { return IsUint32Between(value, 1, 100); }),
        MakeEntry("IgnoreDecompressionErrors", 0, 1, SettingDefinition::Local,
                  "Flag denoting whether decompression errors will be ignored.",
                  "Boolean flag, 0 - False (default), 1 - True", &IsFlag, &BooleanWord),
    };
    return definitions;
}

} // namespace Config
