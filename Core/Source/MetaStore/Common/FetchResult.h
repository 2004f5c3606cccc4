#pragma once

#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageStoreTime.h"

// The answer of a fetch: the store times and the fetched records of the range.
struct FetchResult
{
    StageStoreTime time;
    StageKeyRangeData data;
};
