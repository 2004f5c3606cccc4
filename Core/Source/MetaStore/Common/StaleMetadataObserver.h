#pragma once

// Served by actors registered with StaleMetadata.
class StaleMetadataObserver
{
public:
    virtual ~StaleMetadataObserver() = default;

    virtual void OnStaleMetadataDetected() = 0;

    // The client's cached metadata was declared stale and dropped: reload what was read from it.
    virtual void OnStaleMetadataInvalidated() = 0;
};
