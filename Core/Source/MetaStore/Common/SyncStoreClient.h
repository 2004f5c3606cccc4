#pragma once

class AwaitableSyncStoreAdapter;

// A component that reaches the hub's metadata store through a link that the hosting actor gives.
class SyncStoreClient
{
public:
    virtual ~SyncStoreClient() = default;

    // The link is not owned; null removes it.
    virtual void SetSyncStore(AwaitableSyncStoreAdapter* link) = 0;
};
