#pragma once

// What the file-locking actor of filespaces of version 4 and later sends itself to renew and
// release its client locks; no other component uses it.
class FileLockingInternal
{
public:
    virtual ~FileLockingInternal() = default;

    // One pass that releases the client locks whose decay time is over.
    virtual void ReleaseDecayedClientLocks() = 0;
    // Renews the node's locks and schedules the next renewal.
    virtual void RenewLockAndSchedule() = 0;
    // Runs until the actor shuts down: waits for the release trigger, then releases decayed
    // client locks.
    virtual void ReleaseLoop() = 0;
    // Wakes the release loop.
    virtual void TriggerReleaseClientLocks() = 0;
};
