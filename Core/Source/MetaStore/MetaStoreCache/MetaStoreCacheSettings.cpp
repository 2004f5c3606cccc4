/*
 * Builds the metadata cache's table of setting definitions, which the rest of the program reads
 * through one shared list. Each table row goes through a helper that attaches a range validator
 * and, for byte sizes, converters between text and number. The prefetcher's two defaults come from
 * the prefetch manager's constants, so the declared values and the manager's own cannot drift
 * apart.
 */
#include "MetaStore/MetaStoreCache/MetaStoreCacheSettings.h"

#include "ConfigManager/SettingConverters.h"
#include "MetaStore/MetaStoreCache/CachePrefetchManager.h"

#include <cstdint>
#include <string>

namespace {

// 100 x 1024^3 bytes. The limit is repeated as text in the setting's hint, so the two must change
// together.
constexpr std::uint64_t MaxCacheSize = 107374182400;
constexpr std::uint64_t DefaultCacheSize = 5368709120;
constexpr std::uint64_t MaxPrefetcherBatchSize = 104857600;
// The prefetcher starts with the defaults the settings declare, before any setting arrives.
constexpr std::uint64_t DefaultPrefetcherBatchSize = CachePrefetchManager::DefaultBatchSize;
constexpr std::uint64_t MaxFrontendTimeoutMs = 1800000;
// The setting's description spells this default out as 75000 ms; that text does not follow the
// constant.
constexpr std::uint64_t DefaultFrontendTimeoutMs = CachePrefetchManager::DefaultFrontendTimeoutMs;

// A validator accepting a value of exactly the given kind within [low, high].
Config::SettingValidator InRange(TupleElementType type, std::uint64_t low, std::uint64_t high)
{
    // Captures by value, because the validator outlives this call.
    return [type, low, high](const TupleElement& value) {
        // The kind is compared before the number is read: a 32-bit 1 is refused for "CacheSize",
        // whose default is 64-bit, although 1 lies within its limits.
        if (value.GetType() != type)
        {
            return false;
        }
        // Widening to 64 bits lets one check serve both the 32-bit and the 64-bit settings. Both
        // bounds are inclusive: "NonEvictableThreshold" takes 1 and 100 but refuses 0 and 101.
        const std::uint64_t number = value.ScalarAsUint64();
        return number >= low && number <= high;
    };
}

Config::SettingDefinition Define(const char* name, const TupleElement& defaultValue,
                                 std::uint64_t low, std::uint64_t high, const char* description,
                                 const char* hint, bool dataSize = false, std::uint8_t scopes = 1)
{
    using Config::SettingDefinition;
    Config::SettingInputConverter input;
    Config::SettingDisplayConverter display;
    // Other settings pass both converters on as default-constructed.
    if (dataSize)
    {
        input = [](const std::string& text, const std::string& context) {
            return Config::ConvertBinaryDataSize(text, context);
        };
        display = [](const std::string& text) { return Config::FormatBinaryDataSize(text); };
    }
    // The accepted kind is taken from the default value, so the two always agree.
    Config::SettingProperties properties(defaultValue, SettingDefinition::Immediate,
                                         SettingDefinition::Yes, 1, description, hint,
                                         InRange(defaultValue.GetType(), low, high),
                                         std::move(input), std::move(display), 4, scopes);
    return SettingDefinition("MetaStore", name, std::move(properties));
}

std::vector<Config::SettingDefinition> MakeDefinitions()
{
    // The choice between these two also fixes which kind of value the setting accepts later;
    // switching a row from one to the other makes its validator refuse values of the former kind.
    const auto u32 = [](std::uint32_t value) { return TupleElement::FromUInt32(value); };
    const auto u64 = [](std::uint64_t value) { return TupleElement::FromUInt64(value); };
    return {
        Define("OfflineMode", u32(0), 0, 1, "Turns metadata fetching and prefetching on and off.",
               "0 = online, 1 = offline"),
        Define("CacheSize", u64(DefaultCacheSize), 0, MaxCacheSize,
               "Local metadata cache size. The default is 5GiB. Reducing the maximum cache size "
               "will not reduce the size of the cache file on disk.",
               "Supported units: M(iB), G(iB), T(iB). Max 100GiB", true, 3),
        Define("EvictorEnabled", u32(1), 0, 1, "Turns metadata eviction on and off.",
               "0 = disabled, 1 = enabled"),
        Define("NonEvictableThreshold", u32(90), 1, 100,
               "Defines the threshold at which to start the eviction.",
               "Integer from 1 to 100 (counted as percentage)"),
        Define("EvictorBatchKeys", u32(256), 1, 256,
               "The size of the write batch used to evict keys.", "Integer from 1 to 256"),
        Define("PrefetcherBatchSize", u64(DefaultPrefetcherBatchSize), 0, MaxPrefetcherBatchSize,
               "Batch size of the metastore prefetcher. The default is 2MiB.",
               "Supported units: M(iB). Max 100MiB", true),
        Define("PrefetcherFrontendTimeout", u64(DefaultFrontendTimeoutMs), 1, MaxFrontendTimeoutMs,
               "Frontend timeout limit for the metastore prefetcher. Default is 75000 ms (75 "
               "seconds).",
               "Unsigned non-zero 64 bit integer - timeout in milliseconds, no more than 30 min"),
    };
}

} // namespace

const std::vector<Config::SettingDefinition>& GetMetaStoreCacheSettings()
{
    // Initialised on the first call, so a caller running during static initialisation still gets
    // the full list; the returned reference stays valid for later use.
    static const std::vector<Config::SettingDefinition> definitions = MakeDefinitions();
    return definitions;
}
