#pragma once

#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"

// A stage that runs registered stored procedures.
class StageStoredProc
{
public:
    virtual ~StageStoredProc() = default;

    virtual StageProcResult InvokeProc(const ProcParams& params, ProcOrigin origin) = 0;
};
