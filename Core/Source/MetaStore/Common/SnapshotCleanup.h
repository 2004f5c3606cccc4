#pragma once

// Removes the records of snapshots that no longer exist.
class SnapshotCleanup
{
public:
    virtual ~SnapshotCleanup() = default;

    virtual void CleanupSnapshots() = 0;
};
