#pragma once

#include "MetaStore/Common/MetaStoreUpdate.h"

#include <memory>
#include <vector>

// A stage that wants to see the updates of remote transactions before the synchroniser commits
// them.
class StageObserver
{
public:
    virtual ~StageObserver() = default;
    virtual void OnAppliedUpdates(const std::vector<std::shared_ptr<MetaStoreUpdate>>& updates) = 0;
};
