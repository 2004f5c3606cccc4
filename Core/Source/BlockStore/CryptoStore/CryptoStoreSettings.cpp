/*
 * Defines the settings of the encryption stage as one table in which an entry joins a name, a
 * default and help texts with the check its values must pass; the two flags also carry a
 * converter. The table is a function-local static, so the first call builds it, even when several
 * threads arrive together, and the returned reference stays valid after the call.
 */
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"

#include "BlockStore/Common/StageSettings.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingConverters.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Config {

const SettingDefinitionList& GetCryptoStoreSettings()
{
    constexpr std::uint8_t bothScopes = SettingDefinition::Local | SettingDefinition::Global;
    static const SettingDefinitionList definitions{
        MakeStageSetting("CryptoStore", "Concurrency", 0, 0, bothScopes,
                         "Maximum parallel encryption/decryption tasks (0 means auto).",
                         "Integer between 0 and " + std::to_string(StageMaxConcurrency),
                         [](const TupleElement& value) {
                             // Zero has to pass, being the default and the word for "auto". The
                             // upper limit is the same constant that the help text prints, so
                             // changing it keeps check and text in step.
                             return IsUint32Between(value, 0, StageMaxConcurrency);
                         }),
        MakeStageSetting(
            "CryptoStore", "DestageThreshold", 1024, 0, bothScopes,
            "The threshold block size in bytes, at which blocks get destaged for parallel "
            "execution.",
            "Integer between 1 and 2^32 - 1",
            [](const TupleElement& value) { return IsUint32Between(value, 1, UINT32_MAX); }),
        MakeStageSetting(
            "CryptoStore", "BitFlipCorrection", 0, 1, SettingDefinition::Local,
            "Flag denoting whether bit flip corretion is enabled in case of a checksum error "
            "during decryption.",
            "Boolean flag, 0 - Disabled (default), 1 - Enabled", &IsUint32Flag,
            &ConvertBooleanWord),
        MakeStageSetting("CryptoStore", "IgnoreDecryprionErrors", 0, 1, SettingDefinition::Local,
                         "Flag denoting whether decryption errors will be ignored.",
                         "Boolean flag, 0 - Flase (default), 1 - True", &IsUint32Flag,
                         &ConvertBooleanWord),
    };
    return definitions;
}

} // namespace Config
