#pragma once

#include "MetaStore/Common/SynchronizerControl.h"

// Runs the client store's synchronisation passes.
class ClientSynchronizerControl
{
public:
    virtual ~ClientSynchronizerControl() = default;

    // Runs one synchronisation pass.
    virtual void Synchronize() = 0;
    // Asks running passes to stop after their current step.
    virtual void StopSynchronization() = 0;
    virtual SynchronizerControl::SyncStatus GetSyncStatus() const = 0;
};
