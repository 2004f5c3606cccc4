#pragma once

#include "MetaStore/Common/IndexBuilders.h"

// A stage that keeps secondary indexes.
class StageIndexControl
{
public:
    virtual ~StageIndexControl() = default;

    virtual void RegisterIndex(const StageIndexBuilder& index) = 0;
};
