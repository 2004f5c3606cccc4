/*
 * Builds and reads the statistics records of key stack 1, where the type comes before the node and
 * there is room for neither subtypes nor access sizes by date. Requests to store what this format
 * cannot hold throw, while asking a key for its subtype simply gives none. Values go through the
 * V3 basic types, so they are not interchangeable with those of StatsKvHelper.
 */
#include "Metadata/KvHelpers/StatsKvHelperV3.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

using KvHelperSupport::LowByte;

// Key stack 1 keeps the node's low 16 bits after the type: (4, 1, type, node).
Tuple StatsKvHelperV3::CreateIOStatsKey(NodeId node, IOStats::Type type,
                                        std::optional<IOStats::SubType> subType) const
{
    if (subType.has_value())
    {
        // Dropping the subtype instead would give all subtypes of one type and node the same key.
        THROW_EXCEPTION(
            NotImplementedException("IO stats subtypes are not implemented for V3 filespaces"));
    }
    return MakeTuple(MetadataKeySpace::Statistics, std::uint8_t{1}, type,
                     static_cast<std::uint32_t>(node) & 0xFFFFu);
}

IOStats::Type StatsKvHelperV3::GetIOStatsType(const ConstTuple& key) const
{
    // The type is at index 2 here, not at 3 as in the later key stacks.
    return LowByte(key.Get(2));
}

std::optional<IOStats::SubType> StatsKvHelperV3::GetIOStatsSubType(const ConstTuple&) const
{
    return std::nullopt;
}

Tuple StatsKvHelperV3::CreateStatsValue(std::uint64_t value) const
{
    return basicTypes.MakeUint64Value(value);
}

std::uint64_t StatsKvHelperV3::GetStatsValue(const ConstTuple& value) const
{
    std::uint64_t number = 0;
    basicTypes.ParseUint64Value(value, number);
    return number;
}

Tuple StatsKvHelperV3::CreateAccessSizeByDateValue(std::uint64_t) const
{
    THROW_EXCEPTION(NotImplementedException("AccessSizeByDate is not implemented for V3"));
}

std::uint64_t StatsKvHelperV3::GetAccessDate(const ConstTuple&) const
{
    THROW_EXCEPTION(NotImplementedException("AccessSizeByDate is not implemented for V3"));
}

std::uint64_t StatsKvHelperV3::GetAccessSize(const ConstTuple&) const
{
    THROW_EXCEPTION(NotImplementedException("AccessSizeByDate is not implemented for V3"));
}
