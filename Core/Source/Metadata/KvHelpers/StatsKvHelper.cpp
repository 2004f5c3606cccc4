/*
 * Builds and reads the statistics keys and values for key stack 2 and later. The second key
 * element separates per-node IO statistics from filespace-wide counters, and the range functions
 * use the same two-element prefixes. The key stack given at construction affects only how the node
 * is stored in IO statistics keys. Counter keys are static and do not depend on it.
 */
#include "Metadata/KvHelpers/StatsKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t Stats = MetadataKeySpace::Statistics;
constexpr std::uint8_t IOStatsSpace = 1;
constexpr std::uint8_t CountersSpace = 2;

namespace Counter {
// These numbers are stored inside the keys, so renumbering a counter would leave its existing
// records unreachable or have them taken for another counter.
constexpr std::uint32_t DataSize = 1;
constexpr std::uint32_t EntriesNumber = 2;
constexpr std::uint32_t UsedStorage = 3;
constexpr std::uint32_t ExternalFilesCount = 4;
constexpr std::uint32_t ExternalFilesSize = 5;
} // namespace Counter

// Below key stack 3 the node element holds only the node id's low 16 bits.
std::uint32_t StoredNode(NodeId node, bool wide)
{
    // In the narrow form node 0x12345 is stored as 0x2345, so nodes that differ only above their
    // low 16 bits share a key.
    return wide ? static_cast<std::uint32_t>(node) : static_cast<std::uint32_t>(node) & 0xFFFFu;
}

// A qualifier becomes a fourth element; without one the key ends at the counter. The external file
// counters rely on this difference in length.
Tuple MakeCounterKey(std::uint32_t counter, std::optional<std::uint8_t> qualifier)
{
    if (qualifier.has_value())
    {
        return MakeTuple(Stats, CountersSpace, counter, *qualifier);
    }
    return MakeTuple(Stats, CountersSpace, counter);
}

bool IsCounterKey(const ConstTuple& key, std::uint32_t counter)
{
    // The order of the tests matters: element 2 is read as a counter only once space and sub-space
    // match. In an IO statistics key that element is the node, which could equal a counter number.
    return HasSpace(key, Stats) && LowByte(key.Get(1)) == CountersSpace &&
           LowByte(key.Get(2)) == counter;
}

std::string BelowV2Message(KeyStackVersion keyStack)
{
    return "Provided KeyStackVersion: [" + std::to_string(keyStack.GetValue()) +
           "] must be >= KeyStackV2";
}

} // namespace

StatsKvHelper::StatsKvHelper(KeyStackVersion keyStack)
    : keyStack(keyStack)
{
    // Key stack 1 orders its key elements differently, so keys built here for it would not match
    // its records.
    if (keyStack < KeyStackVersion::V2)
    {
        THROW_EXCEPTION(AssertionFailedException(BelowV2Message(keyStack)));
    }
}

Tuple StatsKvHelper::CreateIOStatsKey(NodeId node, IOStats::Type type,
                                      std::optional<IOStats::SubType> subType) const
{
    const std::uint32_t stored = StoredNode(node, keyStack >= KeyStackVersion::V3);
    if (subType.has_value())
    {
        return MakeTuple(Stats, IOStatsSpace, stored, type, *subType);
    }
    return MakeTuple(Stats, IOStatsSpace, stored, type);
}

IOStats::Type StatsKvHelper::GetIOStatsType(const ConstTuple& key) const
{
    return LowByte(key.Get(3));
}

std::optional<IOStats::SubType> StatsKvHelper::GetIOStatsSubType(const ConstTuple& key) const
{
    // The length alone tells whether a subtype is present: (4, 1, 7, 2) has none, while (4, 1, 7,
    // 2, 3) has subtype 3. A key of fewer than four elements falls through to the read of element
    // 4 and throws.
    if (key.Count() == 4)
    {
        return std::nullopt;
    }
    return LowByte(key.Get(4));
}

Tuple StatsKvHelper::CreateStatsValue(std::uint64_t value) const
{
    return basicTypes.MakeUint64Value(value);
}

std::uint64_t StatsKvHelper::GetStatsValue(const ConstTuple& value) const
{
    std::uint64_t number = 0;
    basicTypes.ParseUint64Value(value, number);
    return number;
}

Tuple StatsKvHelper::CreateAccessSizeByDateValue(std::uint64_t size) const
{
    return basicTypes.MakeUint64Value(size);
}

std::uint64_t StatsKvHelper::GetAccessDate(const ConstTuple& key) const
{
    // Element 2 is read as a whole word, since a date does not fit the low byte used for types.
    return key.Get(2).GetWord();
}

std::uint64_t StatsKvHelper::GetAccessSize(const ConstTuple& value) const
{
    return GetStatsValue(value);
}

Tuple StatsKvHelper::MakeDataSizeKey()
{
    return MakeCounterKey(Counter::DataSize, std::nullopt);
}

Tuple StatsKvHelper::MakeEntriesNumberKey()
{
    return MakeCounterKey(Counter::EntriesNumber, std::nullopt);
}

Tuple StatsKvHelper::MakeUsedStorageKey()
{
    return MakeCounterKey(Counter::UsedStorage, std::nullopt);
}

Tuple StatsKvHelper::MakeExternalFilesCountKey(std::optional<std::uint8_t> qualifier)
{
    return MakeCounterKey(Counter::ExternalFilesCount, qualifier);
}

Tuple StatsKvHelper::MakeExternalFilesSizeKey(std::optional<std::uint8_t> qualifier)
{
    return MakeCounterKey(Counter::ExternalFilesSize, qualifier);
}

bool StatsKvHelper::IsDataSizeKey(const ConstTuple& key)
{
    return IsCounterKey(key, Counter::DataSize);
}

bool StatsKvHelper::IsEntriesNumberKey(const ConstTuple& key)
{
    return IsCounterKey(key, Counter::EntriesNumber);
}

bool StatsKvHelper::IsUsedStorageKey(const ConstTuple& key)
{
    return IsCounterKey(key, Counter::UsedStorage);
}

bool StatsKvHelper::IsExternalFilesCountKey(const ConstTuple& key)
{
    // The length test rejects a qualified key such as (4, 2, 4, 1), so a qualified count is not
    // taken for the plain one. It runs last, so a counter key that is too short still throws.
    return IsCounterKey(key, Counter::ExternalFilesCount) && key.Count() == 3;
}

bool StatsKvHelper::IsExternalFilesSizeKey(const ConstTuple& key)
{
    return IsCounterKey(key, Counter::ExternalFilesSize) && key.Count() == 3;
}

TupleRange StatsKvHelper::MakeIOStatsRange()
{
    return MakePrefixRange(MakeTuple(Stats, IOStatsSpace));
}

TupleRange StatsKvHelper::MakeCountersRange()
{
    // The prefix stops before the counter, so qualified and unqualified keys both fall in the
    // range.
    return MakePrefixRange(MakeTuple(Stats, CountersSpace));
}
