#pragma once

#include "MetaStore/Common/SnapshotInfo.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

// Creates, deletes and lists the filespace's snapshots. The hub keeps them: the client-side
// implementers forward each call to the hub's snapshot service and answer with the records the
// hub returns.
class SnapshotManagerBase
{
public:
    virtual ~SnapshotManagerBase() = default;

    // Asks for a new snapshot with the name; answers the snapshot list after the creation.
    virtual SnapshotList CreateSnapshot(const std::string& name) = 0;

    // The same for a snapshot made by the schedule scheduleId. Client-side implementers throw
    // NotImplementedException.
    virtual SnapshotList CreateScheduledSnapshot(const std::string& name,
                                                 const boost::uuids::uuid& scheduleId) = 0;

    // Asks for the deletion of the snapshot; answers the snapshot list after the request.
    virtual SnapshotList DeleteSnapshot(std::uint32_t id) = 0;

    // The filespace's snapshots in the order the hub lists them.
    virtual SnapshotList ListSnapshots() = 0;

    // Client-side implementers throw NotImplementedException.
    virtual SnapshotStats GetSnapshotStats() const = 0;
};
