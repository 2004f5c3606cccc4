#pragma once

#include "MetaStore/Common/Iterators/StageIterator.h"
#include "MetaStore/Common/StageQuery.h"

#include <memory>

// A stage that answers reads: forward and reverse iterators over the query's range.
class StageAccessor
{
public:
    virtual ~StageAccessor() = default;

    virtual std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) = 0;
    virtual std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) = 0;
};
