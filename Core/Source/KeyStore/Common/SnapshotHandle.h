#pragma once

// A consistent read view of one store, alive as long as the handle. Each store derives its own
// handle; a handle must be given back only to the store that created it, and must be destroyed
// before that store is closed or destroyed.
class SnapshotHandle
{
public:
    virtual ~SnapshotHandle() = default;
};
