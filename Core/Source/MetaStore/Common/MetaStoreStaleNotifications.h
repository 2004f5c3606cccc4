#pragma once

// The outside listener that the synchroniser tells about stale metadata: the client metadata
// store actor's registry of stale-metadata observers.
class MetaStoreStaleNotifications
{
public:
    virtual ~MetaStoreStaleNotifications() = default;

    // Stale metadata was declared and the cached copy dropped.
    virtual void OnStaleMetadataInvalidated() = 0;

    // The synchroniser is about to synchronise: from now on invalidations may be passed on.
    virtual void ArmStaleNotifications() = 0;
};
