#pragma once

#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/ProcParams.h"

// Runs a stored procedure on the hub and answers in the store users' terms.
class RemoteMetaStoreStoredProc
{
public:
    virtual ~RemoteMetaStoreStoredProc() = default;

    virtual RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams& params) = 0;
};
