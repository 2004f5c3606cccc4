#pragma once

#include "KeyStore/Common/KeyStore.h"
#include "MetaStore/Common/MetaStoreHashControl.h"
#include "MetaStore/Common/MetaStoreInfo.h"
#include "MetaStore/Common/MetaStorePerf.h"

// The store's reports and upkeep for its hosting actor.
class MetaStoreControlInternal
{
public:
    virtual ~MetaStoreControlInternal() = default;

    virtual MetaStorePerf GetPerf() = 0;
    virtual KeyStoreStats GetKeyStoreStats() const = 0;
    virtual MetaStoreInfo GetInfo() = 0;
    virtual IntegrityCheckData GetIntegrityCheckData() const = 0;
    // Writes the metadata cache's recorded access times.
    virtual void FlushAccessTimes() = 0;
};
