#pragma once

#include "MetaStore/Common/MetaStorePinType.h"
#include "MetaStore/Common/RangeUpdate.h"

class MetaStoreUpdates;

// A stage that keeps state per key range (the metadata cache). Each operation adds to the given
// update set whatever the ranges require; the store then passes the set through its prepare and
// commit passes.
class MetaStoreRangeUpdater
{
public:
    virtual ~MetaStoreRangeUpdater() = default;

    virtual void UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates) = 0;
    virtual void PinRange(const RangeUpdate& range, MetaStoreUpdates* updates,
                          MetaStorePinType type) = 0;
    virtual void UnpinRange(const RangeUpdate& range, MetaStoreUpdates* updates) = 0;
};
