#pragma once

#include "Common/BasicTypes/Version.h"

// Reports the synchroniser's times.
class MetaStoreSynchronizerTime
{
public:
    virtual ~MetaStoreSynchronizerTime() = default;

    // This store's own time as far as the hub has it.
    virtual Version GetSynchronizerTime() const = 0;
    // The hub's time up to which this store has taken the hub's changes.
    virtual Version GetHubTimeLocal() const = 0;
};
