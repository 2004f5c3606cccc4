#pragma once

#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/ProcParams.h"

// Served by the metadata store actor: runs one of the store's stored procedures.
class MetaStoreBase
{
public:
    virtual ~MetaStoreBase() = default;

    virtual MetaStoreProcResult InvokeProc(const ProcParams& params) = 0;
};
