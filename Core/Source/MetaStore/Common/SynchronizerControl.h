#pragma once

#include <cstdint>

// Drives the synchronisation of a store with the hub.
class SynchronizerControl
{
public:
    // The state of synchronisation: whether full-sync mode is active, and the progress of the
    // running pass in percent (0 to 100).
    struct SyncStatus
    {
        bool fullSync = false;
        std::int32_t progress = 0;
    };

    virtual ~SynchronizerControl() = default;

    virtual void Synchronize() = 0;
    virtual void SuspendSync() = 0;
    virtual void ResumeSync() = 0;
    virtual SyncStatus GetSyncStatus() const = 0;
};
