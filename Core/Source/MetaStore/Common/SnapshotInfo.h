#pragma once

#include "Common/FileSpace/VersionVector.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <vector>

// One snapshot of the filespace's metadata: its id given by the hub, its state code (0 invalid,
// 1 valid, 2 deleting, 3 deleted; other codes are carried as they come), its name, the version
// vector it was taken at, its creation time in nanoseconds and the schedule that made it (nil
// when none).
struct SnapshotInfo
{
    std::uint32_t id = 0;
    std::uint8_t state = 0;
    std::string name;
    VersionVector version;
    std::uint64_t creationTime = 0;
    boost::uuids::uuid scheduleId{};
};

using SnapshotList = std::vector<SnapshotInfo>;

// The statistics record of a snapshot manager.
struct SnapshotStats
{};
