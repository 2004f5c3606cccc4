#pragma once

#include "MetaStore/Common/StageQuery.h"

// A stage that takes part in upgrade steps of the store's records.
class StageUpgradeProcedure
{
public:
    virtual ~StageUpgradeProcedure() = default;

    // Removes the records of the query's range.
    virtual void DropKeys(const StageQuery& query) = 0;
};
