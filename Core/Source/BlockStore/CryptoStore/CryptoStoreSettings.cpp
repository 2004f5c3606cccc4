#include "BlockStore/CryptoStore/CryptoStoreSettings.h"

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingConverters.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Config {
namespace CryptoStoreSettingsLocal {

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
    return MakeSettingEntry({"CryptoStore", name},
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

} // namespace CryptoStoreSettingsLocal

const SettingDefinitionList& GetCryptoStoreSettings()
{
    using namespace CryptoStoreSettingsLocal;
    constexpr std::uint8_t bothScopes = SettingDefinition::Local | SettingDefinition::Global;
    static const SettingDefinitionList definitions{
        MakeEntry(
            "Concurrency", 0, 0, bothScopes,
            "Maximum parallel encryption/decryption tasks (0 means auto).",
            "Integer between 0 and " + std::to_string(MaxConcurrency),
            [](const TupleElement& value) { return IsUint32Between(value, 0, MaxConcurrency); }),
        MakeEntry("DestageThreshold", 1024, 0, bothScopes,
                  "The threshold block size in bytes, at which blocks get destaged for parallel "
                  "execution.",
                  "Integer between 1 and 2^32 - 1",
                  [](const TupleElement& value) { return IsUint32Between(value, 1, UINT32_MAX); }),
        MakeEntry(
            "BitFlipCorrection", 0, 1, SettingDefinition::Local,
            "Flag denoting whether bit flip corretion is enabled in case of a checksum error "
            "during decryption.",
            "Boolean flag, 0 - Disabled (default), 1 - Enabled",
            [](const TupleElement& value) { return IsUint32Between(value, 0, 1); }, &BooleanWord),
        MakeEntry(
            "IgnoreDecryprionErrors", 0, 1, SettingDefinition::Local,
            "Flag denoting whether decryption errors will be ignored.",
            "Boolean flag, 0 - Flase (default), 1 - True",
            [](const TupleElement& value) { return IsUint32Between(value, 0, 1); }, &BooleanWord),
    };
    return definitions;
}

} // namespace Config
