#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/Tuple.h"
#include "ObjectLayout/IOStats.h"

#include <cstdint>
#include <memory>
#include <optional>

// The statistics records of key space 4 for one key stack: the per-node IO statistics keys and
// the values of every statistic. Immutable after construction; any thread may use it.
class StatsKvHelperBase
{
public:
    virtual ~StatsKvHelperBase() = default;

    virtual Tuple CreateIOStatsKey(NodeId node, IOStats::Type type,
                                   std::optional<IOStats::SubType> subType) const = 0;
    // Throw std::out_of_range for a key shorter than the stack's statistics keys.
    virtual IOStats::Type GetIOStatsType(const ConstTuple& key) const = 0;
    virtual std::optional<IOStats::SubType> GetIOStatsSubType(const ConstTuple& key) const = 0;

    virtual Tuple CreateStatsValue(std::uint64_t value) const = 0;
    virtual std::uint64_t GetStatsValue(const ConstTuple& value) const = 0;

    virtual Tuple CreateAccessSizeByDateValue(std::uint64_t size) const = 0;
    virtual std::uint64_t GetAccessDate(const ConstTuple& key) const = 0;
    virtual std::uint64_t GetAccessSize(const ConstTuple& value) const = 0;
};

// The helper of the filespace version's key stack; an unset version is first replaced by the
// process's filespace version. Key stack 1 gets StatsKvHelperV3, every other StatsKvHelper.
std::unique_ptr<StatsKvHelperBase> CreateStatsKvHelper(FilespaceVersion version);
