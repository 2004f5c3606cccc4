#pragma once

#include "MetaStore/Common/SnapshotInfo.h"

#include <memory>
#include <vector>

template <typename... Args>
class EventHandlerBase;

// Tells handlers which snapshots exist and which of them are fully present locally.
class SnapshotObservable
{
public:
    // One snapshot as reported: its record and whether it is fully synchronised.
    struct SnapshotEntry : SnapshotInfo
    {
        bool synced = false;
    };
    using SnapshotEntries = std::vector<SnapshotEntry>;
    using SnapshotHandler = EventHandlerBase<SnapshotEntry>;

    virtual ~SnapshotObservable() = default;

    // Adds the handler and answers the snapshots known now.
    virtual SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) = 0;
    virtual void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) = 0;
};
