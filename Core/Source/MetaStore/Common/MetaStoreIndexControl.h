#pragma once

#include "MetaStore/Common/IndexBuilders.h"

// Keeps secondary indexes defined in the store users' terms.
class MetaStoreIndexControl
{
public:
    virtual ~MetaStoreIndexControl() = default;

    virtual void RegisterIndex(const MetaStoreIndexBuilder& index) = 0;
};
