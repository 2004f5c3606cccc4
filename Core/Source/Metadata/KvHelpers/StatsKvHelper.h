#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"
#include "Metadata/KvHelpers/StatsKvHelperBase.h"

// Statistics of key stack 2 and later: IO statistics keys (4, 1, uint32 node, type[, subtype]),
// the node cut to its low 16 bits below key stack 3 (the stored format), and one-element tuple
// values. Also the filespace-wide counters of sub-space 2, the same for every key stack.
class StatsKvHelper : public StatsKvHelperBase
{
public:
    // Throws AssertionFailedException "Provided KeyStackVersion: [<v>] must be >= KeyStackV2"
    // below key stack 2.
    explicit StatsKvHelper(KeyStackVersion keyStack);

    Tuple CreateIOStatsKey(NodeId node, IOStats::Type type,
                           std::optional<IOStats::SubType> subType) const override;
    IOStats::Type GetIOStatsType(const ConstTuple& key) const override;
    std::optional<IOStats::SubType> GetIOStatsSubType(const ConstTuple& key) const override;
    Tuple CreateStatsValue(std::uint64_t value) const override;
    std::uint64_t GetStatsValue(const ConstTuple& value) const override;
    Tuple CreateAccessSizeByDateValue(std::uint64_t size) const override;
    std::uint64_t GetAccessDate(const ConstTuple& key) const override;
    std::uint64_t GetAccessSize(const ConstTuple& value) const override;

    // Counter keys (4, 2, counter[, qualifier]).
    static Tuple MakeDataSizeKey();
    static Tuple MakeEntriesNumberKey();
    static Tuple MakeUsedStorageKey();
    static Tuple MakeExternalFilesCountKey(std::optional<std::uint8_t> qualifier = std::nullopt);
    static Tuple MakeExternalFilesSizeKey(std::optional<std::uint8_t> qualifier = std::nullopt);

    // Counter tests, at most one true for any key. The first three ignore elements past 2; the
    // external-file tests hold only for the unqualified three-element key. Throw std::out_of_range
    // for a key of space 4, sub-space 2 with fewer than three elements.
    static bool IsDataSizeKey(const ConstTuple& key);
    static bool IsEntriesNumberKey(const ConstTuple& key);
    static bool IsUsedStorageKey(const ConstTuple& key);
    static bool IsExternalFilesCountKey(const ConstTuple& key);
    static bool IsExternalFilesSizeKey(const ConstTuple& key);

    static TupleRange MakeIOStatsRange();
    static TupleRange MakeCountersRange();

private:
    BasicTypesKvHelper basicTypes;
    KeyStackVersion keyStack;
};
