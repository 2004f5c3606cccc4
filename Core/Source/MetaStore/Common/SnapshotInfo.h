#pragma once

#include "Common/FileSpace/VersionVector.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The life-cycle state of a snapshot. Only Valid snapshots are reported to observers and read;
// codes outside the four named ones are carried unchanged as they come from the hub or the store.
enum class SnapshotState : std::uint8_t
{
    Invalid = 0,
    Valid = 1,
    Deleting = 2,
    Deleted = 3,
};

// One snapshot of the filespace's metadata: its id given by the hub (unique within the
// filespace), its state, its name (may be empty), the version vector it was taken at, its
// creation time in nanoseconds since the Unix epoch and the schedule that made it (the nil uuid
// when none). The one record for every snapshot component: the stored record's "version vector"
// is `version` and its "uuid" is `scheduleId`.
struct SnapshotInfo
{
    std::uint32_t id = 0;
    SnapshotState state = SnapshotState::Invalid;
    std::string name;
    VersionVector version;
    std::uint64_t creationTime = 0;
    boost::uuids::uuid scheduleId{};

    friend bool operator==(const SnapshotInfo&, const SnapshotInfo&) = default;
};

// Snapshots in the order their source lists them, normally ascending by id.
using SnapshotList = std::vector<SnapshotInfo>;

// The statistics record of a snapshot manager. The client-side managers do not keep statistics
// (they refuse GetSnapshotStats), so the record carries nothing yet.
struct SnapshotStats
{};
