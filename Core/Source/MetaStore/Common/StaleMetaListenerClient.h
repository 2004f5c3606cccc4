#pragma once

class MetaStoreStaleNotifications;

// Reports stale-metadata events to an external listener.
class StaleMetaListenerClient
{
public:
    virtual ~StaleMetaListenerClient() = default;

    // The listener is not owned; null removes it.
    virtual void SetExternalMetaListener(MetaStoreStaleNotifications* listener) = 0;
};
