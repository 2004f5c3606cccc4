#pragma once

#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/IndexBuilders.h"

// A stage that keeps secondary indexes.
class StageIndexControl
{
public:
    virtual ~StageIndexControl() = default;

    virtual void RegisterIndex(const StageIndexBuilder& index) = 0;

    // True when one registered index's filter accepts both bounds of the range: such a range
    // holds index entries, which every store builds for itself and never fetches.
    virtual bool IsIndexedRange(const BoxedRange& range) = 0;
};
