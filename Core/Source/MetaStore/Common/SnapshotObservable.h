#pragma once

#include "MetaStore/Common/SnapshotInfo.h"

#include <memory>
#include <vector>

template <typename... Args>
class EventHandlerBase;

// Tells handlers which snapshots exist and, where the implementer follows synchronisation, which
// of them are fully present locally.
class SnapshotObservable
{
public:
    // One snapshot as reported: its record and one flag. The metadata store's snapshot stage sets
    // the flag while the snapshot exists and clears it for a removal; the versioned key store's
    // snapshot manager sets it once the local sync time covers the snapshot's version.
    struct SnapshotEntry : SnapshotInfo
    {
        bool synced = false;
    };
    using SnapshotEntries = std::vector<SnapshotEntry>;
    using SnapshotHandler = EventHandlerBase<SnapshotEntry>;

    virtual ~SnapshotObservable() = default;

    // Adds the handler, which from then on receives one entry per change of a snapshot, and
    // answers the entries known now.
    virtual SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) = 0;
    // Removes a handler that compares equal to the given one.
    virtual void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) = 0;
};
