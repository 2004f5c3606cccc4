#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/StageStoreTime.h"
#include "MetaStore/Common/TupleKeyRangeData.h"

#include <vector>

// What a stored procedure answers in the store users' terms: its status tuple, the key ranges it
// returns with copies of their records (owned, independent of the stages), its result tuple and
// the store times of the answer.
struct MetaStoreProcResult
{
    Tuple status;
    std::vector<TupleKeyRangeData> data;
    Tuple result;
    StageStoreTime time;
};

// The answer of a procedure run on the hub; the flag is carried over from the stages' answer.
struct RemoteMetaStoreProcResult : MetaStoreProcResult
{
    bool flag = false;
};
