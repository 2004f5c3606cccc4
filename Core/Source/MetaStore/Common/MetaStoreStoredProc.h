#pragma once

#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/ProcParams.h"

// The metadata store's entry for stored procedures run locally.
class MetaStoreStoredProc
{
public:
    virtual ~MetaStoreStoredProc() = default;

    // Runs the procedure that params names and returns its answer.
    virtual MetaStoreProcResult InvokeProc(const ProcParams& params) = 0;
};
