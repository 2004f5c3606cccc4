#pragma once

// A stage that keeps snapshots; the store loads them once each time it opens.
class SnapshotManagerControl
{
public:
    virtual ~SnapshotManagerControl() = default;

    virtual void LoadSnapshots() = 0;
};
