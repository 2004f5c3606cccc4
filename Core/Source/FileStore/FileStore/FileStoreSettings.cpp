/*
 * Builds the two setting lists of one section, pairing each default with its validator,
 * converters, scopes and help texts. The validators check the stored type as well as the range, so
 * a default and its validator have to agree on both. Both lists are function-local statics handed
 * out by reference, so callers share one copy that is not rebuilt.
 */
#include "FileStore/FileStore/FileStoreSettings.h"

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingConverters.h"
#include "ConfigManager/SettingValidators.h"

#include <cstdint>

namespace FileStoreSettingsLocal {

using Config::SettingDefinition;

const char* const Section = "FileStore";
constexpr std::uint64_t Mebibyte = 1ull << 20;
constexpr std::uint8_t NoLevel = 0;

// Accepts whole mebibytes up to and including the maximum. Zero passes too, since its remainder is
// 0, and that is what lets the setting switch the cache off. For example, 268435456 is 256 *
// 1048576 and passes, while 1572864 leaves a remainder of 524288 and is refused.
bool IsMemCacheSize(const TupleElement& value)
{
    return value.GetType() == TupleElementType::UInt64 &&
           value.GetWord() <= Config::FileStoreMaxMemCacheSize && value.GetWord() % Mebibyte == 0;
}

// Both ends are inclusive: 1 and 2592000 pass, 0 and 2592001 do not. A number in range is still
// refused when it is held as any type but UInt64, so the default below is made with FromUInt64.
bool IsStuckStateInterval(const TupleElement& value)
{
    return value.GetType() == TupleElementType::UInt64 && value.GetWord() >= 1 &&
           value.GetWord() <= Config::FileStoreMaxStuckStateInterval;
}

} // namespace FileStoreSettingsLocal

namespace Config {

const SettingDefinitionList& GetFileStoreMemCacheSettings()
{
    using namespace FileStoreSettingsLocal;
    // The scopes are bit flags, joined here so that both cache settings carry Local as well as
    // Global; the stuck-state interval below is Global only.
    constexpr std::uint8_t bothScopes = SettingDefinition::Local | SettingDefinition::Global;
    static const SettingDefinitionList definitions{
        // The description names the size of an older release; the default is 256 MiB.
        MakeSettingEntry(
            {Section, "MemCacheSize"},
            SettingProperties(TupleElement::FromUInt64(268435456), SettingDefinition::Immediate,
                              SettingDefinition::Yes, NoLevel,
                              "In-memory data cache size. The default is 64MiB.",
                              "Set to 0 to disable in-memory cache. Max 1TiB. Supported unit "
                              "suffixes: M(iB), G(iB).",
                              &IsMemCacheSize, &ConvertBinaryDataSize, &FormatBinaryDataSize,
                              SettingDefinition::ClientSide, bothScopes)),
        MakeSettingEntry(
            {Section, "MemCachePrefetch"},
            SettingProperties(TupleElement::FromUInt32(1), SettingDefinition::Immediate,
                              SettingDefinition::Yes, NoLevel,
                              "When enabled, prefetched data is stored in the in-memory cache in "
                              "addition to the persistent data cache.",
                              "0 = disabled, 1 = enabled (default)", &IsUint32Flag,
                              &ConvertBooleanWord, {}, SettingDefinition::ClientSide, bothScopes)),
    };
    return definitions;
}

// This entry passes its side and scope before the texts, unlike the cache entries, which pass them
// last. Its two trailing empty arguments mean that it brings no converter or formatter of its own.
const SettingDefinitionList& GetFileStoreSettings()
{
    using namespace FileStoreSettingsLocal;
    static const SettingDefinitionList definitions{
        MakeSettingEntry(
            {Section, "StuckStateInterval"},
            SettingProperties(
                TupleElement::FromUInt64(7200), SettingDefinition::Immediate,
                SettingDefinition::Admin, NoLevel, SettingDefinition::ClientSide,
                SettingDefinition::Global,
                "The Stuck State Interval represents the length of time that has elapsed since "
                "the last known activity observed for that unique upload. Once this interval "
                "has been reached, the visible icon indicating an upload is in progress will "
                "change to indicate that there is a problem with that upload. Default value is "
                "7200 seconds (2 hours).",
                "Min 1 second. Max 2,592,000 seconds (30 days).", &IsStuckStateInterval, {}, {})),
    };
    return definitions;
}

} // namespace Config
