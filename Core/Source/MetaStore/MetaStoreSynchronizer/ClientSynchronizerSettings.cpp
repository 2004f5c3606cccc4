/*
 * Defines the two limits of a synchroniser batch, in bytes and in keys, as settings with a
 * default, a validator and help texts. MakeDefinitions builds both, and the public function keeps
 * the result for the life of the program.
 */
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerSettings.h"

#include "Common/Utils/DataSizeParser.h"

#include <limits>
#include <string>

namespace {

// 100 x 1048576 bytes, the bound that the validator and the help text share.
constexpr std::uint64_t MaxBatchSize = 104857600;
constexpr std::uint64_t DefaultBatchSize = 2097152;

std::vector<Config::SettingDefinition> MakeDefinitions()
{
    using Config::SettingDefinition;
    using Config::SettingProperties;
    // Accepts unsigned integers of either width; on another type it answers false and leaves `out`
    // alone, so the validators test its result first.
    const auto number = [](const TupleElement& value, std::uint64_t& out) {
        if (value.GetType() != TupleElementType::UInt64 &&
            value.GetType() != TupleElementType::UInt32)
        {
            return false;
        }
        out = value.ScalarAsUint64();
        return true;
    };
    SettingProperties size(
        TupleElement::FromUInt64(DefaultBatchSize), SettingDefinition::Immediate,
        SettingDefinition::Yes, 1, "Batch size of the client synchronizer. The default is 2MiB.",
        "Supported units: M(iB). Max 100MiB",
        [number](const TupleElement& value) {
            std::uint64_t bytes = 0;
            // The bound is inclusive: 104857600 passes, 104857601 is refused.
            return number(value, bytes) && bytes <= MaxBatchSize;
        },
        [](const std::string& text, const std::string& /*context*/) {
            // Text with a unit becomes a plain decimal number.
            return std::to_string(
                DataSizeParser::ParseInternal(text, DataSizeParser::Mode::Binary));
        },
        nullptr, 4, 1);
    SettingProperties keys(
        TupleElement::FromUInt64(std::numeric_limits<std::uint64_t>::max()),
        SettingDefinition::Immediate, SettingDefinition::Yes, 1,
        "Number of keys in a client synchronizer fetch. The default is unlimited (2^64 - 1).",
        "Integer between 1 and 2^64 - 1.",
        [number](const TupleElement& value) {
            std::uint64_t count = 0;
            return number(value, count) && count != 0;
        },
        nullptr, nullptr, 4, 1);
    return {SettingDefinition("MetaStore", "SynchronizerBatchSize", std::move(size)),
            SettingDefinition("MetaStore", "SynchronizerBatchKeys", std::move(keys))};
}

} // namespace

const std::vector<Config::SettingDefinition>& GetClientSynchronizerSettingDefinitions()
{
    // Initialised once on the first call, even with concurrent callers, so the returned reference
    // stays valid.
    static const std::vector<Config::SettingDefinition> definitions = MakeDefinitions();
    return definitions;
}
