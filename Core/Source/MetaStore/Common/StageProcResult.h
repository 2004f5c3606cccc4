#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageStoreTime.h"

#include <vector>

// What a stored procedure answers in the stages' terms: its status tuple, the key ranges it
// returns with their records, its result tuple, and the store times of the answer.
struct StageProcResult
{
    Tuple status;
    StageDataSet data;
    Tuple result;
    StageStoreTime time;
};

// The answer of a procedure run on the hub; the flag belongs to the stage that runs such calls.
struct RemoteStageProcResult : StageProcResult
{
    bool flag = false;
};
