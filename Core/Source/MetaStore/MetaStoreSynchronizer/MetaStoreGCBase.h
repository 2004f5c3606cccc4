#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/MetaStoreGCPerf.h"
#include "MetaStore/Common/StageGCControl.h"

#include <cstdint>

// The synchroniser stage's garbage collector: keeps the GC time and removes the keys that the
// registered filters let go, walking the sync-time index.
class MetaStoreGCBase
{
public:
    virtual ~MetaStoreGCBase() = default;

    // Reads the GC time from the store; called once when the store opens.
    virtual void Load() = 0;
    // No new runs; waits for a running one.
    virtual void Stop() = 0;
    virtual void RegisterGCFilter(const StageGCFilter& filter) = 0;
    virtual Version GetGCTime() = 0;
    // Collects up to and including the transaction version `until`; returns the keys deleted.
    virtual std::uint64_t PerformGC(const Version& until) = 0;
    virtual MetaStoreGCPerf GetGCPerf() const = 0;
};
