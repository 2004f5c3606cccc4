#pragma once

#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"

// A stage that runs stored procedures.
class StageStoredProc
{
public:
    virtual ~StageStoredProc() = default;

    // Runs the procedure that params names and returns its answer.
    virtual StageProcResult InvokeProc(const ProcParams& params, ProcOrigin origin) = 0;
};
