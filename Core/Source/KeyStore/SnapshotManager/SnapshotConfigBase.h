#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "MetaStore/Common/SnapshotInfo.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

// Lists, creates, updates and deletes the snapshot records of a filespace's shared metadata
// store (key space 5). A configuration belongs to the component that owns it and is used from
// one actor at a time; it has no lock of its own.
class SnapshotConfigBase
{
public:
    virtual ~SnapshotConfigBase() = default;

    // Every snapshot record of the store in ascending id order, whatever its state. Throws the
    // store's errors and the tuple reader's error for a malformed record; no partial list is
    // returned.
    virtual SnapshotList ListSnapshots() = 0;

    // Stores a new Valid record under the next id and moves the id counter past it, both in one
    // commit, and returns the record. A failed commit writes neither.
    // REQUIRES: no other CreateSnapshot on the same store runs interleaved with this one.
    virtual SnapshotInfo CreateSnapshot(const std::string& name, const VersionVector& version,
                                        std::uint64_t creationTime,
                                        const boost::uuids::uuid& scheduleId) = 0;

    // Writes the record under its id, replacing any record there. The id counter is unchanged.
    virtual void UpdateSnapshot(const SnapshotInfo& info) = 0;

    // Removes the record of the id; an absent record is not an error. The id counter is
    // unchanged, so ids are never handed out twice.
    virtual void DeleteSnapshot(std::uint32_t id) = 0;

    // The id the next snapshot receives: the counter's value, or 1 when there is no counter.
    virtual std::uint32_t GetNextSnapshotId() = 0;
};
