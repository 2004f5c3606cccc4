#pragma once

#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/StageGCControl.h"

#include <vector>

// The indexes and garbage-collection filters a store is set up with.
struct MetaStoreSetupParams
{
    std::vector<MetaStoreIndexBuilder> indexBuilders;
    std::vector<MetaStoreGCFilter> gcFilters;
};

// A component that is set up with indexes and garbage-collection filters.
class MetaStoreSetupControl
{
public:
    virtual ~MetaStoreSetupControl() = default;

    virtual void SetUp(MetaStoreSetupParams& params) = 0;
};
