#pragma once

#include "MetaStore/Common/SnapshotObservable.h"

// Told when a snapshot appears, changes or goes away.
class SnapshotObserver
{
public:
    virtual ~SnapshotObserver() = default;

    virtual void OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry) = 0;
};
