#pragma once

#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperV3.h"
#include "Metadata/KvHelpers/StatsKvHelperBase.h"

// Statistics of key stack 1 (filespace version 3): IO statistics keys (4, 1, type, uint32 node)
// with the node's low 16 bits and no subtypes, values of 8 raw little-endian bytes, and no
// access-size-by-date records.
class StatsKvHelperV3 : public StatsKvHelperBase
{
public:
    // Throws NotImplementedException "IO stats subtypes are not implemented for V3 filespaces"
    // when a subtype is given.
    Tuple CreateIOStatsKey(NodeId node, IOStats::Type type,
                           std::optional<IOStats::SubType> subType) const override;
    IOStats::Type GetIOStatsType(const ConstTuple& key) const override;
    std::optional<IOStats::SubType> GetIOStatsSubType(const ConstTuple& key) const override;
    Tuple CreateStatsValue(std::uint64_t value) const override;
    // Throws std::bad_cast for a value shorter than 8 bytes.
    std::uint64_t GetStatsValue(const ConstTuple& value) const override;
    // The three throw NotImplementedException "AccessSizeByDate is not implemented for V3".
    Tuple CreateAccessSizeByDateValue(std::uint64_t size) const override;
    std::uint64_t GetAccessDate(const ConstTuple& key) const override;
    std::uint64_t GetAccessSize(const ConstTuple& value) const override;

private:
    BasicTypesKvHelperV3 basicTypes;
};
