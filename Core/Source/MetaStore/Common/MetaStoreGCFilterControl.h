#pragma once

#include "MetaStore/Common/StageGCControl.h"

// Takes filters that tell garbage collection which user records it may remove.
class MetaStoreGCFilterControl
{
public:
    virtual ~MetaStoreGCFilterControl() = default;

    virtual void RegisterGCFilter(const MetaStoreGCFilter& filter) = 0;
};
