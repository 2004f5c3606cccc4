#pragma once

// Takes load figures that may steer the store's background work.
class MetaStoreLoadAdapter
{
public:
    virtual ~MetaStoreLoadAdapter() = default;

    virtual void SetFirstLoadValue(float value) = 0;
    virtual void SetSecondLoadValue(float value) = 0;
    virtual void ResetLoadValues() = 0;
};
