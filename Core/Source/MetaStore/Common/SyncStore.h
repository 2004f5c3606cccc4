#pragma once

#include "MetaStore/Common/ApplyDataResult.h"
#include "MetaStore/Common/FetchQuery.h"
#include "MetaStore/Common/FetchResult.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/StageStoreTime.h"

class StageKeyRangeData;

// The store side of synchronisation with the hub, in the stages' terms: hand out stored records,
// apply fetched records, and run a stored procedure for a remote caller. Offered by the metadata
// store (which routes it to its synchronising stage) and by that stage.
class SyncStore
{
public:
    virtual ~SyncStore() = default;

    virtual FetchResult FetchData(const FetchQuery& query) = 0;
    virtual ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) = 0;
    virtual StageProcResult InvokeStageProc(const ProcParams& params) = 0;
};
