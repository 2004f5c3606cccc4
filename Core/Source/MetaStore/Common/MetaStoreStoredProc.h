#pragma once

#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/ProcParams.h"

// Runs a stored procedure of the local store and answers in the store users' terms.
class MetaStoreStoredProc
{
public:
    virtual ~MetaStoreStoredProc() = default;

    virtual MetaStoreProcResult InvokeProc(const ProcParams& params) = 0;
};
