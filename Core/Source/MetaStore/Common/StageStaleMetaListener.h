#pragma once

// A stage that hears that stale local metadata was invalidated; each passes the notice on to the
// next such stage below.
class StageStaleMetaListener
{
public:
    virtual ~StageStaleMetaListener() = default;

    virtual void OnStaleMetadata() = 0;
};
