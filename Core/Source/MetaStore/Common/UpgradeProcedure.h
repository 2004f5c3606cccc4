#pragma once

#include "KeyStore/Common/KeyRangeQuery.h"

// Upgrade steps of the store's records.
class UpgradeProcedure
{
public:
    virtual ~UpgradeProcedure() = default;

    // Removes the user records of the query's range.
    virtual void DropKeys(const KeyRangeQuery& query) = 0;
};
