#pragma once

// Served by the metadata synchronizer actor, which brings the local metadata store up to date
// with the hub.
class SynchronizerControl
{
public:
    virtual ~SynchronizerControl() = default;

    // Synchronises the local metadata store with the hub and returns when that is done.
    virtual void Synchronize() = 0;
};
