#pragma once

#include "MetaStore/Common/StageStoreTime.h"

// The outcome of applying fetched records to a store.
struct ApplyDataResult
{
    // Applying found local changes that conflict with the fetched records.
    bool conflicts = false;
    // The applying store's times after the apply; a push reads how far the hub's time has come.
    StageStoreTime time;
};
