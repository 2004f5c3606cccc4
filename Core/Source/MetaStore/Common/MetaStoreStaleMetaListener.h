#pragma once

// Hears that stale local metadata was invalidated.
class MetaStoreStaleMetaListener
{
public:
    virtual ~MetaStoreStaleMetaListener() = default;

    virtual void OnStaleMetadata() = 0;
};
