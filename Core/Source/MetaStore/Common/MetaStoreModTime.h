#pragma once

#include "Common/BasicTypes/Version.h"

// Reports the store's current own time: the version its latest local change was stamped with.
class MetaStoreModTime
{
public:
    virtual ~MetaStoreModTime() = default;

    virtual Version GetModTime() const = 0;
};
