#pragma once

#include "Common/BasicTypes/Version.h"

class MetaStoreUpdates;

// Where the GC time is kept: the transaction version up to which metadata garbage collection has
// run (the GC time record, key space 44).
class MetaStoreGCStore
{
public:
    virtual ~MetaStoreGCStore() = default;

    // The stored GC time; without a record, this node's version with counter 0.
    virtual Version GetGCTime() = 0;
    // Adds the write of the GC time record to the set; nothing is written until it is committed.
    virtual void SetGCTime(const Version& time, MetaStoreUpdates* updates) = 0;
};
