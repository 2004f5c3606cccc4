#pragma once

// The synchronisation scheduler's timer entry, which it posts to its own hosting actor.
class SyncSchedulerInternal
{
public:
    virtual ~SyncSchedulerInternal() = default;
    // Runs one pass (failures are logged only) and plans the next.
    virtual void SynchronizeAndReschedule() = 0;
};
