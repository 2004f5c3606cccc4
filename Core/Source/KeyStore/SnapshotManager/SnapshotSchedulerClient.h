#pragma once

#include "Common/Utils/RandomUuid.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/SnapshotManager/SnapshotSchedule.h"

#include <memory>
#include <string>
#include <vector>

// Keeps the filespace's snapshot schedules in its metadata key store: creates one under a label
// not yet in use, deletes one by label and lists them all. Labels are compared after Unicode
// lower-casing, and stored as given. No index by label: every look-up walks all schedules.
//
// Not thread-safe: one client serves one caller at a time. Errors of the store pass through.
class SnapshotSchedulerClient
{
public:
    explicit SnapshotSchedulerClient(std::shared_ptr<TupleKeyStore> store);

    // Stores the schedule under a fresh random key in one commit and logs "Created snapshot
    // schedule '<label>'". Throws InvalidArgumentException "Schedule with that label already
    // exists!" (nothing written) when a schedule's label equals this one ignoring case.
    void Create(const SnapshotSchedule& schedule);

    // Removes the schedule whose label equals this one ignoring case and logs "Deleted snapshot
    // schedule '<label>'" with the label as given. Throws InvalidArgumentException "Schedule with
    // that label does not exist!" when there is none.
    void Delete(const std::string& label) const;

    // Every schedule, sorted by label in ascending byte order.
    std::vector<SnapshotSchedule> List() const;

protected:
    // List over another store (one that waits otherwise for the same actor).
    static std::vector<SnapshotSchedule> ListIn(const TupleKeyStore& store);

    // An iterator over the schedules range standing on the first schedule whose label matches,
    // or past the end when none does.
    std::unique_ptr<TupleIterator> FindSchedule(std::string label) const;

    std::shared_ptr<TupleKeyStore> store;

private:
    UuidGenerator uuidGenerator;
};
