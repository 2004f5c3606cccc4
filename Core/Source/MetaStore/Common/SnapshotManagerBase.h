#pragma once

#include "MetaStore/Common/SnapshotInfo.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

// Creates, deletes and lists snapshots; each operation that changes them answers the list after
// the change.
class SnapshotManagerBase
{
public:
    virtual ~SnapshotManagerBase() = default;

    virtual SnapshotList CreateSnapshot(const std::string& name) = 0;
    virtual SnapshotList CreateScheduledSnapshot(const std::string& name,
                                                 const boost::uuids::uuid& scheduleId) = 0;
    virtual SnapshotList DeleteSnapshot(std::uint32_t id) = 0;
    virtual SnapshotList ListSnapshots() = 0;
    virtual SnapshotStats GetSnapshotStats() const = 0;
};
