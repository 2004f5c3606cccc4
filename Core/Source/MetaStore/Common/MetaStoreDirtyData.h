#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/ConstBoxedValue.h"

// Tells which local values are own changes that the hub does not hold yet.
class MetaStoreDirtyData
{
public:
    virtual ~MetaStoreDirtyData() = default;

    // Whether the value was written by this node after the last change the hub holds.
    virtual bool IsDirty(const ConstBoxedValue& value) const = 0;
    // Whether the store holds any such change.
    virtual bool HasDirtyData() const = 0;
    // How far the hub's changes have been applied locally.
    virtual Version GetLocalSyncTime() const = 0;
};
