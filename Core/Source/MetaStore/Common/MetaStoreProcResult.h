#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/CachePrefetcher.h"
#include "MetaStore/Common/StageStoreTime.h"

#include <vector>

// The answer of a stored procedure as the store's users see it: the status tuple, the ranges with
// their records as plain tuples (each range owns its iterator), the result tuple, and the store
// times of the answer. Owns everything it holds.
struct MetaStoreProcResult
{
    Tuple status;
    std::vector<TupleKeyRangeData> data;
    Tuple result;
    StageStoreTime storeTime;
};

// The answer of a procedure run on the hub: a MetaStoreProcResult and whether applying its data
// locally produced conflicts.
struct RemoteMetaStoreProcResult : MetaStoreProcResult
{
    bool conflicts = false;
};
