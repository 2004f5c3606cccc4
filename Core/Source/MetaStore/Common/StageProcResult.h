#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageStoreTime.h"

// The answer of a stored procedure in the stages' terms: the status tuple the procedure set, the
// ranges it added with their records, the result tuple it set, and the store times of the answer.
// Movable, not copyable (it owns the ranges' iterators).
struct StageProcResult
{
    Tuple status;
    StageDataSet data;
    Tuple result;
    StageStoreTime storeTime;
};

// The answer of a procedure run on the hub: a StageProcResult and whether applying its data
// locally produced conflicts.
struct RemoteStageProcResult : StageProcResult
{
    bool conflicts = false;
};
