#pragma once

#include "MetaStore/Common/MetaStoreCachePerformance.h"
#include "MetaStore/Common/MetaStoreGCPerf.h"
#include "MetaStore/Common/MetaStoreSynchronizerPerformance.h"
#include "MetaStore/Common/StageProcPerformance.h"
#include "MetaStore/MetaStore/AdapterExitCounters.h"
#include "MetaStore/MetaStore/MetaStoreStats.h"

#include <cstdint>

// The metadata store's performance report, gathered from its stages on every request: each part
// comes from the topmost stage that reports it and stays zero when no stage does.
struct MetaStorePerf
{
    MetaStoreCachePerformanceInfo cache;
    MetaStoreSynchronizerPerformanceInfo synchronizer;
    ProcPerformance procedures;
    // Messages the store's notifier sent to observers of cached keys and of all keys.
    std::uint64_t totalCachedKeysNotifications = 0;
    std::uint64_t totalAllKeysNotifications = 0;
    MetaStoreGCPerf gc;
    MetaStoreStats store;
    AdapterExitCounters adapter;
};
