#pragma once

#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"

// A stage that runs stored procedures on the hub.
class RemoteStageStoredProc
{
public:
    virtual ~RemoteStageStoredProc() = default;

    virtual RemoteStageProcResult InvokeRemoteProc(const ProcParams& params) = 0;
};
