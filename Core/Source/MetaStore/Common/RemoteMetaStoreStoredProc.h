#pragma once

#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/ProcParams.h"

// The metadata store's entry for stored procedures run on the hub.
class RemoteMetaStoreStoredProc
{
public:
    virtual ~RemoteMetaStoreStoredProc() = default;

    // Runs the procedure that params names on the hub and returns its answer.
    virtual RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams& params) = 0;
};
